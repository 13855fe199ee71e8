#include "models/roformer/GatedAttention.h"

#include <cmath>

#include "models/common/MixedPrecision.h"
#include "models/roformer/BlockedAttention.h"
#include "models/roformer/ProjectedAttention.h"
#include "models/roformer/RecordedAttention.h"

namespace pexora
{
GatedAttention::GatedAttention(int64_t width, int64_t head_count_, int64_t head_width, double dropout_prob,
                               std::shared_ptr<const RotaryEmbedding> rotary_embedding_, bool use_flash)
    : head_count(head_count_), rotary_embedding(std::move(rotary_embedding_))
{
    const auto inner = head_count * head_width;
    kernel = register_module("kernel", std::make_shared<AttentionKernel>(dropout_prob, use_flash));
    norm = register_module("norm", std::make_shared<ScaledL2Norm>(width));
    qkv_projection =
        register_module("qkv_projection", torch::nn::Linear(torch::nn::LinearOptions(width, 3 * inner).bias(false)));
    gate_projection = register_module("gate_projection", torch::nn::Linear(width, head_count));
    output_projection = std::make_shared<LayerSequence>();
    output_linear =
        output_projection->appendHolder(torch::nn::Linear(torch::nn::LinearOptions(inner, width).bias(false)));
    output_projection->appendHolder(torch::nn::Dropout(dropout_prob));
    register_module("output_projection", output_projection);
}

torch::Tensor GatedAttention::forward(const torch::Tensor& x)
{
    return output_projection->forward(mergedHeads(x));
}

torch::Tensor GatedAttention::forwardPlusInput(const torch::Tensor& x)
{
    if (at::GradMode::is_enabled() || is_training() || bfloat16ProductsActive())
        return forward(x) + x;
    // One pass less: the product accumulates onto the copy, instead of into
    // zeroed memory that is added to x after.
    const auto heads = mergedHeads(x);
    auto sum = x.clone(at::MemoryFormat::Contiguous);
    sum.view({ -1, x.size(-1) }).addmm_(heads.reshape({ -1, heads.size(-1) }), output_linear->weight.t());
    return sum;
}

void GatedAttention::addTo(torch::Tensor& x)
{
    if (at::GradMode::is_enabled() || is_training() || bfloat16ProductsActive())
    {
        x.add_(forward(x));
        return;
    }
    const auto heads = mergedHeads(x);
    x.view({ -1, x.size(-1) }).addmm_(heads.reshape({ -1, heads.size(-1) }), output_linear->weight.t());
}

torch::Tensor GatedAttention::mergedHeads(const torch::Tensor& x)
{
    const auto batch = x.size(0);
    const auto tokens = x.size(1);
    const auto inner = qkv_projection->weight.size(0);
    // Both projections read the norm's output: one product, the norm's gain in
    // the weights. (b, n, (qkv h d) + h)
    const auto folded = [&] {
        return foldedNormGain(*norm, torch::cat({ qkv_projection->weight, gate_projection->weight }));
    };
    torch::Tensor projected;
    const bool biasAdded = !at::GradMode::is_enabled() && !bfloat16ProductsActive();
    if (biasAdded)
    {
        const auto byInput = projectionByInput.get(
            { qkv_projection->weight, gate_projection->weight, gate_projection->bias, norm->gain }, [&] {
                return std::vector<torch::Tensor> {
                    folded().t().contiguous(),
                    torch::cat({ torch::zeros({ inner }, gate_projection->bias.options()), gate_projection->bias })
                };
            });
        projected = productAfterNormFolded(x, byInput[0], byInput[1]);
    }
    else
    {
        const auto weight = projectionWeight.get({ qkv_projection->weight, gate_projection->weight, norm->gain },
                                                 [&] { return std::vector<torch::Tensor> { folded() }; });
        projected = linearAfterNormFolded(x, weight.front());
    }
    const bool dropping = kernel->is_training() && kernel->dropout_prob > 0.0;
    if (biasAdded && !dropping && projectedAttentionApplies(projected, head_count))
    {
        // Heads rotated, attended and gated in the cache, from the product's rows.
        const auto width = inner / (3 * head_count);
        const double scale = kernel->scale.value_or(std::pow(static_cast<double>(width), -0.5));
        const auto phasors = rotary_embedding
                                 ? rotary_embedding->phasors(tokens, projected.scalar_type(), projected.device())
                                 : torch::Tensor();
        return projectedAttention(projected, head_count, phasors, scale);
    }
    // (b, n, (qkv h d)) -> (qkv, b, h, n, d), float32 after a bfloat16 product
    // (the attention kernel and the rotation read float32).
    const auto qkvView =
        projected.narrow(-1, 0, inner).view({ batch, tokens, 3, head_count, -1 }).permute({ 2, 0, 3, 1, 4 });
    const auto reduced = projected.scalar_type() == torch::kBFloat16;
    auto qkv =
        torch::empty(qkvView.sizes(), qkvView.options().dtype(reduced ? torch::kFloat32 : projected.scalar_type()));
    qkv.copy_(qkvView);
    // One unbind, not three selects: under gradients each select's backward
    // would zero and fill a tensor as large as all three.
    const auto parts = qkv.unbind(0);
    auto q = parts[0];
    auto k = parts[1];
    auto v = parts[2];
    if (rotary_embedding)
    {
        q = rotary_embedding->rotate(q);
        k = rotary_embedding->rotate(k);
    }
    auto gateInputs = float32IfReduced(projected.narrow(-1, inner, head_count));
    auto gates = (biasAdded ? gateInputs : gateInputs + gate_projection->bias).sigmoid(); // b n h

    torch::Tensor out;
    if (!dropping && blockedAttentionApplies(q, k, v))
    {
        // The kernel's result straight in the merged layout (b, n, h, d), gated in place.
        const double scale = kernel->scale.value_or(std::pow(static_cast<double>(q.size(-1)), -0.5));
        out = blockedAttention(q, k, v, scale, true);
        out.mul_(gates.unsqueeze(-1));
        out = out.view({ batch, tokens, -1 });
    }
    else if (!dropping && recordedAttentionApplies(q, k, v))
    {
        // Recorded for training: the heads' own backward, the result already merged.
        const double scale = kernel->scale.value_or(std::pow(static_cast<double>(q.size(-1)), -0.5));
        out = recordedAttention(q, k, v, scale) * gates.unsqueeze(-1);
        out = out.view({ batch, tokens, -1 });
    }
    else
    {
        out = kernel->forward(q, k, v) * gates.transpose(1, 2).unsqueeze(-1); // gates b h n 1
        out = out.transpose(1, 2).reshape({ batch, tokens, -1 });
    }
    return out;
}
}
