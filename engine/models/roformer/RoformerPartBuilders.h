#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/common/RotaryEmbedding.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/RoformerLayerGroup.h"
#include "models/roformer/RoformerSharedOptions.h"

namespace pexora
{
// The layer groups of a RoFormer network and the rotary embeddings that its
// time stacks and its band stacks share.
struct RoformerLayerStack
{
    std::shared_ptr<RotaryEmbedding> timeRotary;
    std::shared_ptr<RotaryEmbedding> bandRotary;
    std::vector<RoformerLayerGroup> groups;
};

// Builds the layer groups of `options` into `layers`; with `finalNorm` every
// stack ends in a norm.
RoformerLayerStack buildRoformerLayerStack(torch::nn::ModuleList& layers, const RoformerSharedOptions& options,
                                           bool finalNorm);

// One mask estimator per stem, appended to `estimators` in stem order.
std::vector<std::shared_ptr<BandMaskEstimator>> buildStemMaskEstimators(torch::nn::ModuleList& estimators,
                                                                        const RoformerSharedOptions& options,
                                                                        const std::vector<int64_t>& band_input_sizes,
                                                                        MlpDepthRule rule);
}
