#include "models/roformer/BandSplitProjection.h"

#include "models/common/CallerModeParallel.h"
#include "models/common/MixedPrecision.h"
#include "models/common/SharedRowsCall.h"
#include "models/common/SharedWork.h"

#include "models/roformer/ScaledL2Norm.h"

#include <algorithm>
#include <numeric>

namespace pexora
{
BandSplitProjection::BandSplitProjection(int64_t width, std::vector<int64_t> sizes)
    : band_input_sizes(std::move(sizes)), tokenWidth(width)
{
    band_projections = register_module("band_projections", torch::nn::ModuleList());
    for (auto size : band_input_sizes)
    {
        auto block = std::make_shared<LayerSequence>();
        block->append(std::make_shared<ScaledL2Norm>(size));
        block->appendHolder(torch::nn::Linear(size, width));
        band_projections->push_back(block);
        blocks.push_back(block);
    }
}

torch::Tensor BandSplitProjection::forward(const torch::Tensor& x)
{
    if (at::GradMode::is_enabled() && sharedWorkPieces() > 1 && x.dim() == 3)
    {
        // Under training the step's helpers share the bands, in pieces of
        // about equal features: each band's weights and their gradient belong
        // to one piece.
        const auto bands = static_cast<int64_t>(std::min(band_input_sizes.size(), blocks.size()));
        const auto pieces = std::min<int64_t>(sharedWorkPieces(), bands);
        const auto firstBands = firstRowsOfEqualCost(
            std::vector<int64_t>(band_input_sizes.begin(), band_input_sizes.begin() + bands), pieces);
        // The same pieces' first features.
        std::vector<int64_t> firsts;
        for (const auto band : firstBands)
            firsts.push_back(std::accumulate(band_input_sizes.begin(), band_input_sizes.begin() + band, int64_t { 0 }));
        const RowsLayer layer = [&](const torch::Tensor& features, int64_t first, int64_t,
                                    const std::vector<torch::Tensor>&) {
            const auto piece =
                static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), first) - firsts.begin() - 1);
            const auto stop = piece + 1 < firstBands.size() ? firstBands[piece + 1] : bands;
            return stackedForward(features, firstBands[piece], stop);
        };
        return callOnSharedRows(layer, x, 2, 2, {}, firsts);
    }
    if (at::GradMode::is_enabled())
        return stackedForward(x);
    auto leading = x.sizes().vec();
    leading.pop_back();
    const auto flat = x.reshape({ -1, x.size(-1) });
    const auto rows = flat.size(0);
    const auto slices = flat.split_with_sizes(band_input_sizes, -1);
    const auto count = static_cast<int64_t>(std::min(slices.size(), blocks.size()));
    // The token stream between the products stays float32.
    auto tokens = torch::empty({ rows, count, tokenWidth }, x.options().dtype(torch::kFloat32));
    // Without gradients the tasks are pieces of one band's frames, the
    // widest first, taken by the threads as they come free: the library
    // calls stay as many however many threads share them (a share of the
    // frames through every band per thread made each start as many calls as
    // all bands hold). Halves up to eight threads: the rows of two threads'
    // shares, in tasks enough for eight.
    const int threads = at::get_num_threads();
    const auto rowPieces = std::min<int64_t>(rows, std::max(std::min(threads, 2), threads / 4));
    const auto pieceRows = rows > 0 ? (rows + rowPieces - 1) / rowPieces : 0;
    struct Task
    {
        int64_t band, first, rows;
    };
    std::vector<Task> tasks;
    for (int64_t k = 0; k < count; ++k)
        for (int64_t first = 0; first < rows; first += pieceRows)
            tasks.push_back({ k, first, std::min(pieceRows, rows - first) });
    std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) {
        return a.rows * band_input_sizes[static_cast<size_t>(a.band)]
               > b.rows * band_input_sizes[static_cast<size_t>(b.band)];
    });
    forEachPieceInCallerModes(static_cast<int64_t>(tasks.size()), [&](int64_t i) {
        const auto& task = tasks[static_cast<size_t>(i)];
        const auto k = static_cast<size_t>(task.band);
        tokens.narrow(0, task.first, task.rows)
            .select(1, task.band)
            .copy_(blocks[k]->forward(slices[k].narrow(0, task.first, task.rows)));
    });
    leading.push_back(count);
    leading.push_back(tokenWidth);
    return tokens.view(leading);
}
}

namespace pexora
{
torch::Tensor BandSplitProjection::stackedForward(const torch::Tensor& x, int64_t begin, int64_t stop)
{
    const auto bands = stop < 0 ? static_cast<int64_t>(std::min(band_input_sizes.size(), blocks.size())) : stop;
    auto leading = x.sizes().vec();
    leading.pop_back();
    const auto flat = x.reshape({ -1, x.size(-1) });
    const auto rows = flat.size(0);
    std::vector<torch::Tensor> parts;
    int64_t first = begin, offset = 0, width = 0;
    while (first < bands)
    {
        const auto size = band_input_sizes[static_cast<size_t>(first)];
        auto end = first;
        while (end < bands && band_input_sizes[static_cast<size_t>(end)] == size)
            ++end;
        const auto count = end - first;
        std::vector<torch::Tensor> gains, weights, biases;
        for (auto k = first; k < end; ++k)
        {
            const auto layers = blocks[static_cast<size_t>(k)]->children();
            const auto& norm = dynamic_cast<const ScaledL2Norm&>(*layers.at(0));
            const auto& linear = dynamic_cast<const torch::nn::LinearImpl&>(*layers.at(1));
            gains.push_back(norm.outputGain());
            weights.push_back(linear.weight);
            biases.push_back(linear.bias.defined() ? linear.bias
                                                   : torch::zeros({ linear.weight.size(0) }, x.options()));
        }
        width = weights.front().size(0);
        // The norms' gains go into the weights: (count, width, size) times (count, 1, size).
        const auto weight = torch::stack(weights) * torch::stack(gains).unsqueeze(1);
        const auto unit = unitRows(flat.narrow(1, offset, count * size).view({ rows, count, size }));
        parts.push_back(torch::baddbmm(torch::stack(biases).unsqueeze(1), unit.transpose(0, 1), weight.transpose(1, 2))
                            .transpose(0, 1));
        offset += count * size;
        first = end;
    }
    TORCH_CHECK(offset == x.size(-1), "BandSplitProjection: ", x.size(-1), " features for bands of ", offset);
    leading.push_back(bands - begin);
    leading.push_back(width);
    return torch::cat(parts, 1).view(leading);
}
}
