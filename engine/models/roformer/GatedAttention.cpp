#include "models/roformer/GatedAttention.h"

namespace pexora
{
GatedAttention::GatedAttention(int64_t width, int64_t head_count_, int64_t head_width, double dropout_prob,
    std::shared_ptr<const RotaryEmbedding> rotary_embedding_, bool use_flash)
    : head_count(head_count_), rotary_embedding(std::move(rotary_embedding_))
{
    const auto inner = head_count * head_width;
    kernel = register_module("kernel", std::make_shared<AttentionKernel>(dropout_prob, use_flash));
    norm = register_module("norm", std::make_shared<ScaledL2Norm>(width));
    qkv_projection = register_module("qkv_projection",
        torch::nn::Linear(torch::nn::LinearOptions(width, 3 * inner).bias(false)));
    gate_projection = register_module("gate_projection", torch::nn::Linear(width, head_count));
    output_projection = std::make_shared<LayerSequence>();
    output_projection->appendHolder(torch::nn::Linear(torch::nn::LinearOptions(inner, width).bias(false)));
    output_projection->appendHolder(torch::nn::Dropout(dropout_prob));
    register_module("output_projection", output_projection);
}

torch::Tensor GatedAttention::forward(const torch::Tensor& x)
{
    auto n = norm->forward(x);
    const auto batch = n.size(0);
    const auto tokens = n.size(1);
    // (b, n, (qkv h d)) -> (qkv, b, h, n, d)
    auto qkv = qkv_projection(n).view({ batch, tokens, 3, head_count, -1 }).permute({ 2, 0, 3, 1, 4 }).contiguous();
    auto q = qkv[0];
    auto k = qkv[1];
    auto v = qkv[2];
    if (rotary_embedding)
    {
        q = rotary_embedding->rotate(q);
        k = rotary_embedding->rotate(k);
    }
    auto out = kernel->forward(q, k, v);
    auto gates = gate_projection(n).transpose(1, 2).unsqueeze(-1).sigmoid(); // b h n 1
    out = out * gates;
    out = out.transpose(1, 2).reshape({ batch, tokens, -1 });
    return output_projection->forward(out);
}
}
