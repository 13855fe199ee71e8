#include "models/roformer/StemMaskHeads.h"

#include "models/common/CallerModeParallel.h"
#include "models/common/MixedPrecision.h"
#include "models/common/SharedRowsCall.h"
#include "models/roformer/GatedMaskProduct.h"
#include "models/common/SharedWork.h"

#include <ATen/ExpandUtils.h>

#include <algorithm>
#include <numeric>

namespace pexora
{
namespace
{
// A run of equally wide neighbouring bands: every band's and stem's
// perceptron as one batched product.
struct BandRun
{
    int64_t first, count, size, offset;
    torch::Tensor weight; // count x width x (stems 2 size)
    torch::Tensor bias;   // count x 1 x (stems 2 size)
};

// Every stem's band perceptrons, stem by stem.
using StemPerceptrons = std::vector<std::vector<torch::nn::Linear>>;

// Weights (count, stems x 2 size, width) and biases (count, 1, stems x 2
// size) of bands [first, first + count), all `size` wide, band by band, stem
// by stem.
std::pair<torch::Tensor, torch::Tensor> joinedBandWeights(const StemPerceptrons& heads, int64_t first, int64_t count,
                                                          int64_t size, int64_t width)
{
    const auto stems = static_cast<int64_t>(heads.size());
    std::vector<torch::Tensor> weights, biases;
    for (auto k = first; k < first + count; ++k)
        for (const auto& stem : heads)
        {
            const auto& linear = stem[static_cast<size_t>(k)];
            weights.push_back(linear->weight);
            biases.push_back(linear->bias.defined() ? linear->bias
                                                    : torch::zeros({ 2 * size }, linear->weight.options()));
        }
    return { torch::cat(weights).view({ count, stems * 2 * size, width }),
             torch::cat(biases).view({ count, 1, stems * 2 * size }) };
}

// The runs, or none where the stacked form does not apply; their weights
// joined unless `joined` is false.
std::vector<BandRun> bandRuns(const std::vector<std::shared_ptr<BandMaskEstimator>>& estimators,
                              const torch::Tensor& tokens, DerivedTensors* cache,
                              StemPerceptrons* perceptrons = nullptr, bool joined = true)
{
    if (estimators.empty() || tokens.dim() < 2)
        return {};
    const auto& sizes = estimators.front()->band_input_sizes;
    const auto bands = static_cast<int64_t>(sizes.size());
    if (tokens.size(-2) != bands)
        return {};
    StemPerceptrons heads;
    for (const auto& estimator : estimators)
    {
        heads.push_back(estimator->singleLayerPerceptrons());
        if (estimator->band_input_sizes != sizes || static_cast<int64_t>(heads.back().size()) != bands)
            return {};
    }

    const auto width = tokens.size(-1);
    std::vector<BandRun> runs;
    int64_t first = 0, offset = 0;
    while (first < bands)
    {
        const auto size = sizes[static_cast<size_t>(first)];
        auto end = first;
        while (end < bands && sizes[static_cast<size_t>(end)] == size)
            ++end;
        runs.push_back({ first, end - first, size, offset, {}, {} });
        offset += (end - first) * size;
        first = end;
    }
    if (perceptrons)
        *perceptrons = heads;
    if (!joined)
        return runs;
    // Joined anew under gradients so that they reach every band's own layer.
    const auto stack = [&] {
        std::vector<torch::Tensor> stacked;
        for (const auto& run : runs)
        {
            auto [weight, bias] = joinedBandWeights(heads, run.first, run.count, run.size, width);
            // Kept without gradients, input-major: the BLAS runs that layout faster here.
            stacked.push_back(at::GradMode::is_enabled() ? weight.transpose(1, 2)
                                                         : weight.transpose(1, 2).contiguous());
            stacked.push_back(bias);
        }
        return stacked;
    };
    std::vector<torch::Tensor> stacked;
    if (cache)
    {
        std::vector<torch::Tensor> sources;
        for (const auto& stem : heads)
            for (const auto& linear : stem)
            {
                sources.push_back(linear->weight);
                if (linear->bias.defined())
                    sources.push_back(linear->bias);
            }
        stacked = cache->get(sources, stack);
    }
    else
        stacked = stack();
    for (size_t r = 0; r < runs.size(); ++r)
    {
        runs[r].weight = stacked[2 * r];
        runs[r].bias = stacked[2 * r + 1];
    }
    return runs;
}
}

torch::Tensor stackedStemMasks(const std::vector<std::shared_ptr<BandMaskEstimator>>& estimators,
                               const torch::Tensor& tokens, DerivedTensors* weights)
{
    const auto runs = bandRuns(estimators, tokens, weights);
    if (runs.empty())
        return {};
    const auto& sizes = estimators.front()->band_input_sizes;
    const auto bands = static_cast<int64_t>(sizes.size());
    const auto stems = static_cast<int64_t>(estimators.size());
    const auto width = tokens.size(-1);
    auto leading = tokens.sizes().vec();
    leading.resize(leading.size() - 2);
    const auto rows = std::accumulate(leading.begin(), leading.end(), int64_t { 1 }, std::multiplies<>());
    const auto features = std::accumulate(sizes.begin(), sizes.end(), int64_t { 0 });
    auto x = tokens.reshape({ rows, bands, width });
    leading.push_back(stems);
    leading.push_back(features);

    if (at::GradMode::is_enabled() && (tokens.requires_grad() || runs.front().weight.requires_grad()))
    {
        // Recorded for the backward pass: each run's gates joined in mask order.
        // The runs' tokens as one split, whose backward joins their gradients
        // once instead of filling a zero tensor as large as all tokens per run.
        std::vector<int64_t> counts;
        for (const auto& run : runs)
            counts.push_back(run.count);
        const auto runTokens = x.split_with_sizes(counts, 1);
        std::vector<torch::Tensor> parts;
        for (std::size_t r = 0; r < runs.size(); ++r)
        {
            const auto& run = runs[r];
            auto bandTokens = runTokens[r].transpose(0, 1);
            auto pairs = torch::baddbmm(run.bias, bandTokens, run.weight);
            auto gates = at::glu(float32IfReduced(pairs).view({ run.count, rows, stems, 2 * run.size }), -1);
            parts.push_back(gates.permute({ 1, 2, 0, 3 }).reshape({ rows, stems, run.count * run.size }));
        }
        return torch::cat(parts, 2).view(leading);
    }

    auto masks = torch::empty({ rows, stems, features }, tokens.options());

    for (const auto& run : runs)
    {
        auto bandTokens = x.narrow(1, run.first, run.count).transpose(0, 1); // count, rows, width
        auto pairs = torch::baddbmm(run.bias, bandTokens, run.weight);
        // The gate of every band and stem lands at its place in the mask features.
        auto target = masks.narrow(2, run.offset, run.count * run.size)
                          .view({ rows, stems, run.count, run.size })
                          .permute({ 2, 0, 1, 3 });
        // Masks stay float32 after a bfloat16 product.
        at::glu_out(target, float32IfReduced(pairs).view({ run.count, rows, stems, 2 * run.size }), -1);
    }
    return masks.view(leading);
}

namespace
{
// Largest product of one task at inference, in values: its pairs and the
// library's float32 sums of them within a core's second-level cache.
constexpr int64_t taskValues = int64_t { 1 } << 19;

// Frames per task of float32 products: the BLAS's sums of a product of more
// rows than this round differently, and the stems would change in their
// last bits.
constexpr int64_t float32PieceFrames = 64;

// One band's product over rows [row, row + rows) of every chunk's frames.
struct BandProductTask
{
    std::size_t run;
    int64_t band, row, rows;
};

// Each band's rows (chunks of `frames` rows) in tasks, the largest first.
// bfloat16 products: in as few equal tasks as keep each task's product
// within taskValues, so that the library packs each band's weights that few
// times per call. float32 products: pieces of float32PieceFrames frames of
// a chunk.
std::vector<BandProductTask> bandProductTasks(const std::vector<BandRun>& runs, int64_t chunks, int64_t frames,
                                              int64_t stems, bool bfloat16)
{
    const auto rows = chunks * frames;
    std::vector<BandProductTask> tasks;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        const auto outputs = stems * 2 * runs[r].size;
        const auto pieces = std::max<int64_t>(1, (rows * outputs + taskValues - 1) / taskValues);
        const auto pieceRows = (rows + pieces - 1) / pieces;
        for (auto band = runs[r].first; band < runs[r].first + runs[r].count; ++band)
            if (bfloat16)
                for (int64_t row = 0; row < rows; row += pieceRows)
                    tasks.push_back({ r, band, row, std::min(pieceRows, rows - row) });
            else
                for (int64_t b = 0; b < chunks; ++b)
                    for (int64_t t = 0; t < frames; t += float32PieceFrames)
                        tasks.push_back({ r, band, b * frames + t, std::min(float32PieceFrames, frames - t) });
    }
    std::stable_sort(tasks.begin(), tasks.end(), [&](const BandProductTask& x, const BandProductTask& y) {
        return x.rows * runs[x.run].size > y.rows * runs[y.run].size;
    });
    return tasks;
}

// Gated linear units of every run's products and the mixture times their
// masks, (B N C T F), in one pass over each run's gates, with a backward that
// writes each run's product gradient whole and in its product's layout (the
// library's chain of gates, permutes, joins and complex views copies every
// gradient several times over). The mixture gets no gradient.
class GatedMasking : public torch::autograd::Function<GatedMasking>
{
public:
    // pairs: per run (bands, B T, stems 2 size); mixture: (B C T F) complex;
    // geometry: per run its band count, band size and first bin. Each band's
    // features are its bins', channel by channel, real and imaginary part.
    static torch::Tensor forward(torch::autograd::AutogradContext* context, at::TensorList pairs,
                                 const torch::Tensor& mixture, std::vector<int64_t> geometry, int64_t stems)
    {
        const auto batch = mixture.size(0), channels = mixture.size(1), frames = mixture.size(2);
        const auto bins = mixture.size(3);
        auto separated = torch::empty({ batch, stems, channels, frames, bins }, mixture.options());
        const auto* x = mixture.data_ptr<c10::complex<float>>();
        auto* out = separated.data_ptr<c10::complex<float>>();
        std::vector<torch::Tensor> saved;
        for (std::size_t r = 0; r < pairs.size(); ++r)
        {
            const auto bands = geometry[3 * r], size = geometry[3 * r + 1], bin0 = geometry[3 * r + 2];
            const auto bandBins = size / (2 * channels);
            const auto p = pairs[r].contiguous().view({ bands, batch * frames, stems, 2 * size });
            const auto sigmoid = at::sigmoid(p.narrow(3, size, size));
            auto gates = torch::empty_like(sigmoid);
            const auto* a = p.data_ptr<float>();
            const auto* sg = sigmoid.data_ptr<float>();
            auto* g = gates.data_ptr<float>();
            parallelForInCallerModes(0, bands * batch, 1, [&](int64_t first, int64_t last) {
                for (int64_t kb = first; kb < last; ++kb)
                {
                    const auto k = kb / batch, b = kb % batch;
                    for (int64_t t = 0; t < frames; ++t)
                        for (int64_t n = 0; n < stems; ++n)
                        {
                            const auto unit = (k * batch * frames + b * frames + t) * stems + n;
                            const auto* ua = a + unit * 2 * size;
                            const auto* us = sg + unit * size;
                            auto* ug = g + unit * size;
                            for (int64_t j = 0; j < size; ++j)
                                ug[j] = ua[j] * us[j];
                            for (int64_t c = 0; c < channels; ++c)
                            {
                                const auto* xr = x + ((b * channels + c) * frames + t) * bins + bin0 + k * bandBins;
                                auto* o =
                                    out + (((b * stems + n) * channels + c) * frames + t) * bins + bin0 + k * bandBins;
                                for (int64_t f = 0; f < bandBins; ++f)
                                {
                                    const float mr = ug[(f * channels + c) * 2], mi = ug[(f * channels + c) * 2 + 1];
                                    const auto v = xr[f];
                                    o[f] = { v.real() * mr - v.imag() * mi, v.real() * mi + v.imag() * mr };
                                }
                            }
                        }
                }
            });
            saved.push_back(sigmoid);
            saved.push_back(gates);
        }
        saved.push_back(mixture);
        context->save_for_backward(saved);
        context->saved_data["geometry"] = geometry;
        context->saved_data["stems"] = stems;
        return separated;
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list gradients)
    {
        const auto saved = context->get_saved_variables();
        const auto geometry = context->saved_data["geometry"].toIntVector();
        const auto stems = context->saved_data["stems"].toInt();
        const auto runs = geometry.size() / 3;
        const auto& mixture = saved.back();
        const auto batch = mixture.size(0), channels = mixture.size(1), frames = mixture.size(2);
        const auto bins = mixture.size(3);
        const auto gradient = gradients[0].contiguous();
        const auto* x = mixture.data_ptr<c10::complex<float>>();
        const auto* go = gradient.data_ptr<c10::complex<float>>();
        torch::autograd::variable_list out;
        for (std::size_t r = 0; r < runs; ++r)
        {
            const auto bands = geometry[3 * r], size = geometry[3 * r + 1], bin0 = geometry[3 * r + 2];
            const auto bandBins = size / (2 * channels);
            const auto* sg = saved[2 * r].data_ptr<float>();
            const auto* g = saved[2 * r + 1].data_ptr<float>();
            auto pairGradient = torch::empty({ bands, batch * frames, stems * 2 * size }, saved[2 * r].options());
            auto* gp = pairGradient.data_ptr<float>();
            parallelForInCallerModes(0, bands * batch, 1, [&](int64_t first, int64_t last) {
                std::vector<float> maskGradient(static_cast<std::size_t>(size));
                for (int64_t kb = first; kb < last; ++kb)
                {
                    const auto k = kb / batch, b = kb % batch;
                    for (int64_t t = 0; t < frames; ++t)
                        for (int64_t n = 0; n < stems; ++n)
                        {
                            // The mask's gradient: the separated spectrum's times the mixture's conjugate.
                            for (int64_t c = 0; c < channels; ++c)
                            {
                                const auto* xr = x + ((b * channels + c) * frames + t) * bins + bin0 + k * bandBins;
                                const auto* gr =
                                    go + (((b * stems + n) * channels + c) * frames + t) * bins + bin0 + k * bandBins;
                                for (int64_t f = 0; f < bandBins; ++f)
                                {
                                    const auto v = xr[f], w = gr[f];
                                    maskGradient[static_cast<std::size_t>((f * channels + c) * 2)] =
                                        w.real() * v.real() + w.imag() * v.imag();
                                    maskGradient[static_cast<std::size_t>((f * channels + c) * 2 + 1)] =
                                        w.imag() * v.real() - w.real() * v.imag();
                                }
                            }
                            // Through the gate a sigmoid(b): g sigmoid(b) and g a sigmoid(b) (1 - sigmoid(b)).
                            const auto unit = (k * batch * frames + b * frames + t) * stems + n;
                            const auto* us = sg + unit * size;
                            const auto* ug = g + unit * size;
                            auto* ua = gp + unit * 2 * size;
                            auto* ub = ua + size;
                            for (int64_t j = 0; j < size; ++j)
                            {
                                const auto m = maskGradient[static_cast<std::size_t>(j)];
                                ua[j] = m * us[j];
                                ub[j] = m * ug[j] * (1.0F - us[j]);
                            }
                        }
                }
            });
            out.push_back(pairGradient);
        }
        out.push_back(torch::Tensor()); // mixture
        out.push_back(torch::Tensor()); // geometry
        out.push_back(torch::Tensor()); // stems
        return out;
    }
};
}

namespace
{
// A run's products, bias + tokens x weights, with the weights taken as the
// layers hold them, (bands, outputs, width), and their gradient made in that
// same layout: made as the product's right-hand side, (bands, width,
// outputs), it was copied into the weights' layout on its first arrival and
// added across the strides at every later piece's.
class RunProduct : public torch::autograd::Function<RunProduct>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& bias,
                                 const torch::Tensor& tokens, const torch::Tensor& weights)
    {
        context->save_for_backward({ tokens, weights });
        context->saved_data["bias_sizes"] = bias.sizes().vec();
        return torch::baddbmm(bias, tokens, weights.transpose(1, 2));
    }

    static torch::autograd::tensor_list backward(torch::autograd::AutogradContext* context,
                                                 torch::autograd::tensor_list gradients)
    {
        const auto saved = context->get_saved_variables();
        const auto& tokens = saved[0];
        const auto& weights = saved[1];
        const auto& gradient = gradients[0];
        torch::Tensor biasGradient, tokensGradient, weightsGradient;
        if (context->needs_input_grad(0))
            biasGradient = at::sum_to(gradient, context->saved_data["bias_sizes"].toIntVector());
        if (context->needs_input_grad(1))
            tokensGradient = gradient.bmm(weights.to(gradient.scalar_type())).to(tokens.scalar_type());
        if (context->needs_input_grad(2))
            weightsGradient = gradient.transpose(1, 2).bmm(tokens.to(gradient.scalar_type())).to(weights.scalar_type());
        return { biasGradient, tokensGradient, weightsGradient };
    }
};
}

torch::Tensor maskedStemSpectra(const std::vector<std::shared_ptr<BandMaskEstimator>>& estimators,
                                const torch::Tensor& tokens, const torch::Tensor& spectrum, DerivedTensors* weights)
{
    const bool recorded = at::GradMode::is_enabled();
    if ((recorded && spectrum.requires_grad()) || tokens.dim() != 4 || spectrum.dim() != 4 || !spectrum.is_complex()
        || !tokens.device().is_cpu() || tokens.scalar_type() != torch::kFloat32
        || spectrum.scalar_type() != torch::kComplexFloat)
        return {};
    const auto batch = tokens.size(0), frames = tokens.size(1);
    const auto channels = spectrum.size(1), bins = spectrum.size(2);
    if (spectrum.size(0) != batch || spectrum.size(3) != frames)
        return {};
    const auto& sizes = estimators.empty() ? std::vector<int64_t> {} : estimators.front()->band_input_sizes;
    for (auto size : sizes)
        if (size % (2 * channels) != 0)
            return {};
    if (std::accumulate(sizes.begin(), sizes.end(), int64_t { 0 }) != 2 * channels * bins)
        return {};
    // Under training with pieces, each piece joins its own bands' weights.
    const auto bandPieces = recorded ? std::min<int64_t>(sharedWorkPieces(), tokens.size(2)) : 1;
    StemPerceptrons heads;
    const auto runs = bandRuns(estimators, tokens, weights, &heads, bandPieces < 2);
    if (runs.empty())
        return {};

    const auto stems = static_cast<int64_t>(estimators.size());
    if (recorded)
    {
        // Each run's product as one batched product; the gates and masking in one recorded step.
        const auto width = tokens.size(-1);
        std::vector<int64_t> counts, geometry;
        for (const auto& run : runs)
        {
            counts.push_back(run.count);
            geometry.insert(geometry.end(), { run.count, run.size, run.offset / (2 * channels) });
        }
        const auto mixtureFrames = spectrum.transpose(2, 3).contiguous(); // B C T F
        const auto bands = tokens.size(2);
        if (bandPieces < 2)
        {
            std::vector<torch::Tensor> pairs;
            const auto runTokens = tokens.reshape({ batch * frames, bands, width }).split_with_sizes(counts, 1);
            for (std::size_t r = 0; r < runs.size(); ++r)
                pairs.push_back(float32IfReduced(
                    RunProduct::apply(runs[r].bias, runTokens[r].transpose(0, 1), runs[r].weight.transpose(1, 2))));
            return GatedMasking::apply(at::TensorList(pairs), mixtureFrames, geometry, stems);
        }
        // Under training the step's helpers share the bands, in pieces of
        // about equal bins: each band's weights and their gradient belong to
        // one piece, which joins them from the layers and hands their
        // gradients back to them itself, so neither the join nor its
        // gradient waits on the shard's own thread.
        const auto firsts = firstRowsOfEqualCost(sizes, bandPieces);
        // Each piece's part of each run: the run's bands cut where pieces start.
        struct Part
        {
            std::size_t run;
            int64_t first, count; // bands
        };
        std::vector<std::vector<Part>> parts(firsts.size());
        for (std::size_t r = 0; r < runs.size(); ++r)
        {
            const auto& run = runs[r];
            for (auto band = run.first; band < run.first + run.count;)
            {
                const auto piece =
                    static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), band) - firsts.begin() - 1);
                const auto end = std::min(run.first + run.count,
                                          piece + 1 < firsts.size() ? firsts[piece + 1] : run.first + run.count);
                parts[piece].push_back({ r, band, end - band });
                band = end;
            }
        }
        const RowsLayer layer = [&](const torch::Tensor& pieceTokens, int64_t first, int64_t count,
                                    const std::vector<torch::Tensor>&) {
            const auto piece =
                static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), first) - firsts.begin() - 1);
            const auto& own = parts[piece];
            std::vector<int64_t> ownCounts, ownGeometry;
            const auto bin0 =
                runs[own.front().run].offset / (2 * channels)
                + (own.front().first - runs[own.front().run].first) * runs[own.front().run].size / (2 * channels);
            int64_t pieceBins = 0;
            for (const auto& part : own)
            {
                const auto size = runs[part.run].size;
                ownCounts.push_back(part.count);
                ownGeometry.insert(ownGeometry.end(), { part.count, size, pieceBins });
                pieceBins += part.count * size / (2 * channels);
            }
            const auto runTokens = pieceTokens.reshape({ batch * frames, count, width }).split_with_sizes(ownCounts, 1);
            std::vector<torch::Tensor> pairs;
            for (std::size_t p = 0; p < own.size(); ++p)
            {
                const auto& run = runs[own[p].run];
                const auto [weight, bias] = joinedBandWeights(heads, own[p].first, own[p].count, run.size, width);
                pairs.push_back(float32IfReduced(RunProduct::apply(bias, runTokens[p].transpose(0, 1), weight)));
            }
            const auto mixture = mixtureFrames.narrow(3, bin0, pieceBins).contiguous();
            return GatedMasking::apply(at::TensorList(pairs), mixture, ownGeometry, stems);
        };
        return callOnSharedRows(layer, tokens, 2, 4, {}, firsts);
    }
    auto separated = torch::empty({ batch, stems, channels, frames, bins }, spectrum.options());
    // The mixture frame by frame (B C T F), as the products are written.
    const auto mixtureFrames = spectrum.transpose(2, 3).contiguous();
    const bool ownLoop = gatedMaskProductRuns(channels);
    // Under bfloat16 the bias stays in the product, which rounds the sum once.
    const bool reduced = bfloat16ProductsActive();
    const bool biasInLoop = ownLoop && !reduced;
    const auto width = tokens.size(-1);
    const auto rows = batch * frames;
    // Every frame of every chunk in a band's rows, one row stride apart.
    const auto rowTokens = tokens.reshape({ rows, tokens.size(2), width });
    const auto tasks = bandProductTasks(runs, batch, frames, stems, reduced);
    // Each thread takes whole tasks through the product, the gates and the
    // complex product with the mixture, one library call on one thread at a
    // time; larger tasks first, so that the last ones are short.
    forEachPieceInCallerModes(static_cast<int64_t>(tasks.size()), [&](int64_t i) {
        const auto& task = tasks[static_cast<std::size_t>(i)];
        const auto& run = runs[task.run];
        const auto k = task.band - run.first;
        const auto bandBins = run.size / (2 * channels);
        const auto bin0 = run.offset / (2 * channels) + k * bandBins;
        const auto bandTokens = rowTokens.select(1, task.band).narrow(0, task.row, task.rows);
        const auto weight = run.weight[k];
        const auto bias = run.bias[k];
        auto pairs = biasInLoop ? at::mm(bandTokens, weight) : at::addmm(bias, bandTokens, weight);
        if (!ownLoop)
            pairs = float32IfReduced(pairs);
        // The task's rows chunk by chunk: each chunk's mixture and output.
        for (auto row = task.row; row < task.row + task.rows;)
        {
            const auto b = row / frames, t0 = row % frames;
            const auto count = std::min(frames - t0, task.row + task.rows - row);
            const auto chunkPairs = pairs.narrow(0, row - task.row, count);
            auto mixture = mixtureFrames[b].narrow(1, t0, count); // C, count, F
            auto out = separated[b].narrow(2, t0, count);         // N, C, count, F
            row += count;
            if (ownLoop)
            {
                // The gates made and applied while still in the cache.
                GatedMaskRun gated { reduced ? nullptr : chunkPairs.data_ptr<float>(),
                                     reinterpret_cast<const float*>(mixture.data_ptr()),
                                     reinterpret_cast<float*>(out.data_ptr()),
                                     1,
                                     count,
                                     stems,
                                     channels,
                                     bandBins,
                                     bin0,
                                     mixture.stride(0),
                                     mixture.stride(1),
                                     out.stride(0),
                                     out.stride(1),
                                     out.stride(2) };
                if (reduced)
                    gated.bfloat16Pairs = reinterpret_cast<const std::uint16_t*>(chunkPairs.data_ptr());
                if (biasInLoop)
                    gated.bias = bias.data_ptr<float>();
                gatedMaskProduct(gated);
                continue;
            }
            auto gates = at::glu(chunkPairs.view({ count, stems, 2 * run.size }), -1);
            // (frames, stems, band bins, C)
            auto mask = torch::view_as_complex(gates.view({ count, stems, bandBins, channels, 2 }));
            auto bandMixture = mixture.narrow(2, bin0, bandBins).permute({ 1, 2, 0 }).unsqueeze(1);
            auto target = out.narrow(3, bin0, bandBins).permute({ 2, 0, 3, 1 });
            at::mul_out(target, bandMixture, mask);
        }
    });
    return separated;
}
}
