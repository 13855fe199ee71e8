#include "models/roformer/FeedForwardBlock.h"

namespace pexora
{
FeedForwardBlock::FeedForwardBlock(int64_t width, double multiplier, double dropout_prob)
{
    const auto inner = static_cast<int64_t>(static_cast<double>(width) * multiplier);
    net = std::make_shared<LayerSequence>();
    norm = net->append(std::make_shared<ScaledL2Norm>(width));
    expand = net->appendHolder(torch::nn::Linear(width, inner));
    activation = net->appendHolder(torch::nn::GELU());
    innerDropout = net->appendHolder(torch::nn::Dropout(dropout_prob));
    contract = net->appendHolder(torch::nn::Linear(inner, width));
    outerDropout = net->appendHolder(torch::nn::Dropout(dropout_prob));
    register_module("net", net);
}

// The steps of `net` in order, the norm's gain carried by the first linear layer.
torch::Tensor FeedForwardBlock::forward(const torch::Tensor& x)
{
    const auto weight = expandWeight.get({ expand->weight, norm->gain }, [&] {
        return std::vector<torch::Tensor> { foldedNormGain(*norm, expand->weight) };
    });
    auto hidden = activation(linearAfterNormFolded(x, weight.front(), expand->bias));
    return outerDropout(contract(innerDropout(hidden)));
}
}
