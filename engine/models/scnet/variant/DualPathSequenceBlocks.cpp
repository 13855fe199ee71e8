/*
 * Two interchangeable blocks that map sequences of shape (N, L, features) to the same shape, one
 * around an LSTM and one around a layer supplied by the caller. Only the second adds its input
 * back to the result.
 */
#include "models/scnet/variant/DualPathSequenceBlocks.h"

namespace pexora
{
RecurrentProjectionBlock::RecurrentProjectionBlock(int64_t input_dim, int64_t hidden_dim, bool bidirectional)
{
    // A single group normalises each sequence over all its features and positions together.
    group_norm = register_module("group_norm", torch::nn::GroupNorm(torch::nn::GroupNormOptions(1, input_dim)));
    lstm = makeRecurrentLayer("LSTM", input_dim, hidden_dim, bidirectional);
    recurrent = register_module("recurrent", lstm.module);
    projection =
        register_module("projection", torch::nn::Linear(bidirectional ? hidden_dim * 2 : hidden_dim, input_dim));
}

torch::Tensor RecurrentProjectionBlock::forward(const torch::Tensor& x)
{
    // GroupNorm expects the channels on axis 1, hence the transpose there and back.
    auto y = group_norm->forward(x.transpose(1, 2)).transpose(1, 2);
    return projection->forward(lstm.run(y));
}

ExternalSequenceBlock::ExternalSequenceBlock(const ExternalSequenceOptions& options,
                                             const ExternalSequenceLayerClass& layerClass)
    : run(layerClass.run)
{
    norm = register_module("norm", std::make_shared<ScaledL2Norm>(options.feature_dim));
    sequence_layer = register_module("sequence_layer", layerClass.make(options));
}

// The supplied layer is known only as a plain module, so it is called through the stored run
// function.
torch::Tensor ExternalSequenceBlock::forward(const torch::Tensor& x)
{
    return x + run(*sequence_layer, norm->forward(x));
}
}
