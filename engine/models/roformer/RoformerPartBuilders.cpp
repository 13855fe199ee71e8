/*
 * Assembles the parts both RoFormer networks have in common from their shared options: the layer
 * groups with their rotary embeddings, and the mask estimators. Both builders register the modules
 * in a list the caller owns and return typed handles to the same objects.
 */
#include "models/roformer/RoformerPartBuilders.h"

namespace pexora
{
RoformerLayerStack buildRoformerLayerStack(torch::nn::ModuleList& layers, const RoformerSharedOptions& o,
                                           bool finalNorm)
{
    RoformerLayerStack stack;
    stack.timeRotary = std::make_shared<RotaryEmbedding>(o.head_width);
    stack.bandRotary = std::make_shared<RotaryEmbedding>(o.head_width);
    // The depths are filled by position and have one type, so a swapped pair would compile and
    // build the wrong stacks. The order is that of LayerGroupDepths.
    stack.groups = buildLayerGroups(layers, { o.group_count, o.linear_depth, o.time_depth, o.band_depth },
                                    o.stackOptions(finalNorm), stack.timeRotary, stack.bandRotary);
    return stack;
}

std::vector<std::shared_ptr<BandMaskEstimator>> buildStemMaskEstimators(torch::nn::ModuleList& estimators,
                                                                        const RoformerSharedOptions& o,
                                                                        const std::vector<int64_t>& band_input_sizes,
                                                                        MlpDepthRule rule)
{
    std::vector<std::shared_ptr<BandMaskEstimator>> built;
    for (int64_t i = 0; i < o.stem_count; ++i)
    {
        auto estimator =
            std::make_shared<BandMaskEstimator>(o.width, band_input_sizes, o.mask_depth, o.mask_expansion, rule);
        // The list and the returned vector share each estimator, and index i is stem i in both.
        estimators->push_back(estimator);
        built.push_back(estimator);
    }
    return built;
}
}
