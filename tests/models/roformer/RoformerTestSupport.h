#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/RoformerSharedOptions.h"

namespace roformer_test
{
inline YAML::Node yaml(const char* text)
{
    return YAML::Load(text);
}

// Cuts a network down to test size: one group of one-layer stacks, two heads
// of `headWidth`, an `fftSize`-point transform with a quarter hop.
void shrinkForTests(pexora::RoformerSharedOptions& options, int64_t width, int64_t headWidth, int64_t fftSize);

struct MaskCase
{
    bool stereo;
    int64_t stems;
};

// The mask value forced per (stem, channel) and the random mixture it is tried on.
using MaskValue = std::function<double(int64_t stem, int64_t channel)>;

struct ForcedMaskRun
{
    MaskValue value;
    uint64_t seed;
    int64_t batch;
    int64_t samples;
};

// Forces every mask head of `estimators` to run.value(stem, channel) and
// expects `forward` to give back the mixture scaled by that value in the
// right stem and channel.
void expectForcedMasksScaleTheInput(torch::nn::ModuleList estimators,
                                    const std::function<torch::Tensor(const torch::Tensor&)>& forward, MaskCase layout,
                                    const ForcedMaskRun& run);

// The mask heads' input widths for bands of `bins` (real and imaginary part
// per channel) and the bins they cover together.
struct MaskBands
{
    std::vector<int64_t> sizes;
    int64_t bins = 0;
};
MaskBands maskBands(int64_t channels, const std::vector<int64_t>& bins);

// `count` one-layer mask estimators of width `width` over `sizes`, their
// parameters drawn wide (normal, 0.5) so every path carries weight.
std::vector<std::shared_ptr<pexora::BandMaskEstimator>> randomMaskEstimators(int count, int64_t width,
                                                                             const std::vector<int64_t>& sizes);
}
