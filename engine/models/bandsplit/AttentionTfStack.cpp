/*
 * Runs self-attention over a band-by-frame feature map, one axis at a time. The stack normalises
 * its input once, then passes it through an even number of blocks and swaps the two middle axes
 * after each, so a block just attends along axis 2 and needs no knowledge of which axis that is.
 */
#include "models/bandsplit/AttentionTfStack.h"

#include <limits>
#include <stdexcept>

namespace pexora
{
AttentionTfBlock::AttentionTfBlock(int64_t feature_dim, int64_t hidden_dim, bool bidirectional, double)
    : causal(!bidirectional)
{
    // Each head gets an equal share of the features: 128 splits into 4 x 32, while 130 is refused
    // here, before the encoder is built.
    if (feature_dim % attention_heads != 0)
        throw std::invalid_argument("AttentionTfBlock: feature width " + std::to_string(feature_dim)
                                    + " must be a multiple of the " + std::to_string(attention_heads)
                                    + " attention heads");
    encoder = register_module("encoder", torch::nn::TransformerEncoderLayer(
                                             torch::nn::TransformerEncoderLayerOptions(feature_dim, attention_heads)
                                                 .dim_feedforward(hidden_dim)
                                                 .dropout(0.0)));
}

torch::Tensor AttentionTfBlock::forward(const torch::Tensor& x)
{
    TORCH_CHECK(x.dim() == 4, "AttentionTfBlock: expected batch x rows x steps x features, got ", x.sizes());
    const auto n = x.size(0), r = x.size(1), c = x.size(2), f = x.size(3);
    // The library's encoder layer is sequence-first.
    auto sequences = x.reshape({ n * r, c, f }).transpose(0, 1);
    torch::Tensor mask;
    // Zero on and below the diagonal, minus infinity above: with c = 3, row 0 is (0, -inf, -inf),
    // so step 0 sees only itself. When bidirectional, the mask stays undefined and nothing is
    // hidden.
    if (causal)
        mask = torch::full({ c, c }, -std::numeric_limits<float>::infinity(), x.options()).triu(1);
    return encoder(sequences, mask).transpose(0, 1).reshape({ n, r, c, f });
}

AttentionTfStack::AttentionTfStack(int64_t num_layers, int64_t feature_dim, int64_t hidden_dim, bool bidirectional,
                                   double spare_rate)
{
    norm = register_module("norm", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ feature_dim })));
    torch::nn::ModuleList list;
    for (int64_t i = 0; i < 2 * num_layers; ++i)
    {
        auto block = std::make_shared<AttentionTfBlock>(feature_dim, hidden_dim, bidirectional, spare_rate);
        // Both lists share the same block: this one keeps the concrete type for forward, the
        // module list registers the parameters.
        sequence.push_back(block);
        list->push_back(block);
    }
    blocks = register_module("blocks", list);
}

torch::Tensor AttentionTfStack::forward(const torch::Tensor& input)
{
    auto z = norm(input);
    for (auto& block : sequence)
        z = swapBandsAndFrames(block->forward(z));
    return z;
}
}
