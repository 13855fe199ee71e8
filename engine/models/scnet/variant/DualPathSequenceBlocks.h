#pragma once

#include <torch/torch.h>

#include <functional>
#include <memory>

#include "models/common/RecurrentLayer.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
// Group norm over each sequence of (N, L, input_dim), an LSTM along L and a
// projection back to input_dim; no residual.
class RecurrentProjectionBlock : public torch::nn::Module
{
public:
    RecurrentProjectionBlock(int64_t input_dim, int64_t hidden_dim, bool bidirectional = true);

    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::GroupNorm group_norm { nullptr };
    std::shared_ptr<torch::nn::Module> recurrent;
    torch::nn::Linear projection { nullptr };

private:
    RecurrentLayer lstm;
};

// The four options an outside sequence layer is built with.
struct ExternalSequenceOptions
{
    int64_t feature_dim = 0;
    int64_t external_option_1 = 0;
    int64_t external_option_2 = 0;
    int64_t external_option_3 = 0;
};

// Builds an outside sequence layer: (N, L, feature_dim) -> the same shape.
// This engine carries none; tests supply one.
using ExternalSequenceLayerMaker = std::function<std::shared_ptr<torch::nn::Module>(const ExternalSequenceOptions&)>;
using ExternalSequenceLayerRun = std::function<torch::Tensor(torch::nn::Module&, const torch::Tensor&)>;

struct ExternalSequenceLayerClass
{
    ExternalSequenceLayerMaker make;
    ExternalSequenceLayerRun run;
};

// x + sequence_layer(norm(x)): a residual block around an outside sequence
// layer, normalised by ScaledL2Norm over the features.
class ExternalSequenceBlock : public torch::nn::Module
{
public:
    ExternalSequenceBlock(const ExternalSequenceOptions& options, const ExternalSequenceLayerClass& layerClass);

    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<ScaledL2Norm> norm;
    std::shared_ptr<torch::nn::Module> sequence_layer;

private:
    ExternalSequenceLayerRun run;
};
}
