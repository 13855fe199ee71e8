#include "models/roformer/FeedForwardBlock.h"

#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
FeedForwardBlock::FeedForwardBlock(int64_t width, double multiplier, double dropout_prob)
{
    const auto inner = static_cast<int64_t>(static_cast<double>(width) * multiplier);
    net = std::make_shared<LayerSequence>();
    net->append(std::make_shared<ScaledL2Norm>(width));
    net->appendHolder(torch::nn::Linear(width, inner));
    net->appendHolder(torch::nn::GELU());
    net->appendHolder(torch::nn::Dropout(dropout_prob));
    net->appendHolder(torch::nn::Linear(inner, width));
    net->appendHolder(torch::nn::Dropout(dropout_prob));
    register_module("net", net);
}

torch::Tensor FeedForwardBlock::forward(const torch::Tensor& x)
{
    return net->forward(x);
}
}
