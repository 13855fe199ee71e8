#pragma once

#include <torch/torch.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "models/common/LayerSequence.h"

namespace pexora
{
// Depth rule of the perceptron: the band-split network repeats the hidden
// width depth - 1 times, the mel-band network depth times.
enum class MlpDepthRule
{
    BandSplit,
    MelBand
};

// Linear layers of the width chain input, hidden..., output with a fresh Tanh
// after each but the last.
std::shared_ptr<LayerSequence> MLP(int64_t input_width, int64_t output_width, std::optional<int64_t> hidden_width,
                                   int64_t depth, MlpDepthRule rule);

// One perceptron and gated linear unit per band: (..., bands, width) -> (..., sum of sizes).
class BandMaskEstimator : public torch::nn::Module
{
public:
    BandMaskEstimator(int64_t width, std::vector<int64_t> band_input_sizes, int64_t depth, int64_t expansion,
                      MlpDepthRule rule = MlpDepthRule::BandSplit);
    torch::Tensor forward(const torch::Tensor& x);

    // The layers of a band's perceptron, in order (linear, tanh, ..., linear).
    std::vector<std::shared_ptr<torch::nn::Module>> perceptronLayers(std::size_t band) const;

    // Every band's perceptron when each is one linear layer (depth 1 or
    // less), in band order; empty otherwise. Found once, at construction:
    // the mask heads ask for it in every call.
    const std::vector<torch::nn::Linear>& singleLayerPerceptrons() const { return singleLayers; }

    std::vector<int64_t> band_input_sizes;
    torch::nn::ModuleList band_heads;

private:
    std::vector<torch::nn::Linear> findSingleLayerPerceptrons() const;

    std::vector<std::shared_ptr<LayerSequence>> heads;
    std::vector<torch::nn::Linear> singleLayers;
};
}
