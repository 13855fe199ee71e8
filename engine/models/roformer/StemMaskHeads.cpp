#include "models/roformer/StemMaskHeads.h"

#include <numeric>

namespace pexora
{
torch::Tensor stackedStemMasks(const std::vector<std::shared_ptr<BandMaskEstimator>>& estimators,
                               const torch::Tensor& tokens)
{
    if (estimators.empty() || tokens.dim() < 2 || (at::GradMode::is_enabled() && tokens.requires_grad()))
        return {};
    const auto& sizes = estimators.front()->band_input_sizes;
    const auto bands = static_cast<int64_t>(sizes.size());
    if (tokens.size(-2) != bands)
        return {};
    std::vector<std::vector<torch::nn::Linear>> heads;
    for (const auto& estimator : estimators)
    {
        heads.push_back(estimator->singleLayerPerceptrons());
        if (estimator->band_input_sizes != sizes || static_cast<int64_t>(heads.back().size()) != bands)
            return {};
        for (const auto& linear : heads.back())
            if (linear->weight.requires_grad() && at::GradMode::is_enabled())
                return {};
    }

    const auto stems = static_cast<int64_t>(estimators.size());
    const auto width = tokens.size(-1);
    auto leading = tokens.sizes().vec();
    leading.resize(leading.size() - 2);
    const auto rows = std::accumulate(leading.begin(), leading.end(), int64_t { 1 }, std::multiplies<>());
    const auto features = std::accumulate(sizes.begin(), sizes.end(), int64_t { 0 });
    auto x = tokens.reshape({ rows, bands, width });
    auto masks = torch::empty({ rows, stems, features }, tokens.options());

    int64_t first = 0, offset = 0;
    while (first < bands)
    {
        const auto size = sizes[static_cast<size_t>(first)];
        auto end = first;
        while (end < bands && sizes[static_cast<size_t>(end)] == size)
            ++end;
        const auto count = end - first;
        // Weights (count, stems x 2 size, width) and biases, band by band, stem by stem.
        std::vector<torch::Tensor> weights, biases;
        for (auto k = first; k < end; ++k)
            for (const auto& stem : heads)
            {
                const auto& linear = stem[static_cast<size_t>(k)];
                weights.push_back(linear->weight);
                biases.push_back(linear->bias.defined() ? linear->bias : torch::zeros({ 2 * size }, tokens.options()));
            }
        auto weight = torch::cat(weights).view({ count, stems * 2 * size, width });
        auto bias = torch::cat(biases).view({ count, 1, stems * 2 * size });
        auto bandTokens = x.narrow(1, first, count).transpose(0, 1); // count, rows, width
        auto pairs = torch::baddbmm(bias, bandTokens, weight.transpose(1, 2));
        // The gate of every band and stem lands at its place in the mask features.
        auto target = masks.narrow(2, offset, count * size).view({ rows, stems, count, size }).permute({ 2, 0, 1, 3 });
        at::glu_out(target, pairs.view({ count, rows, stems, 2 * size }), -1);
        offset += count * size;
        first = end;
    }
    leading.push_back(stems);
    leading.push_back(features);
    return masks.view(leading);
}
}
