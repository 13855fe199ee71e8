#include "models/roformer/TransformerStack.h"

#include "models/roformer/GatedAttention.h"
#include "models/roformer/LinearAttentionBlock.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
TransformerStack::TransformerStack(const TransformerStackOptions& o)
{
    layers = register_module("layers", torch::nn::ModuleList());
    for (int64_t i = 0; i < o.layer_count; ++i)
    {
        std::shared_ptr<AttentionLayer> attention;
        if (o.linear_attention)
            attention = std::make_shared<LinearAttentionBlock>(o.width, o.head_width, o.head_count,
                                                               LinearAttentionBlock::defaultScale, o.use_flash,
                                                               o.attention_dropout);
        else
            attention = std::make_shared<GatedAttention>(o.width, o.head_count, o.head_width, o.attention_dropout,
                                                         o.rotary_embedding, o.use_flash);
        auto feedForward = std::make_shared<FeedForwardBlock>(o.width, o.feedforward_multiplier, o.feedforward_dropout);
        torch::nn::ModuleList pair;
        pair->push_back(attention);
        pair->push_back(feedForward);
        layers->push_back(pair);
        pairs.emplace_back(attention, feedForward);
    }
    if (o.final_norm)
    {
        auto scaled = std::make_shared<ScaledL2Norm>(o.width);
        norm = register_module("norm", scaled);
        applyNorm = [scaled](const torch::Tensor& x) { return scaled->forward(x); };
    }
    else
    {
        norm = register_module("norm", torch::nn::Identity().ptr());
        applyNorm = [](const torch::Tensor& x) { return x; };
    }
}

torch::Tensor TransformerStack::forward(const torch::Tensor& x)
{
    auto y = x;
    for (auto& [attention, feedForward] : pairs)
    {
        y = attention->forward(y) + y;
        y = feedForward->forward(y) + y;
    }
    return applyNorm(y);
}
}
