/*
 * Runs recurrent layers over a four-axis feature tensor, along one middle axis at a time. A block
 * always works along axis 2, so the stack swaps bands and frames to make the next block see the
 * other axis. Blocks keep the tensor's shape, which lets them be chained or added.
 */
#include "models/bandsplit/RnnTfStack.h"

namespace pexora
{
RnnTfBlock::RnnTfBlock(int64_t feature_dim, int64_t hidden_dim, bool bidirectional, const std::string& rnn_kind,
                       bool batch_rows_, bool use_layer_norm_)
    : use_layer_norm(use_layer_norm_), batch_rows(batch_rows_)
{
    checkRecurrentKind(rnn_kind);
    if (use_layer_norm)
    {
        auto layer = torch::nn::LayerNorm(torch::nn::LayerNormOptions({ feature_dim }));
        norm = register_module("norm", layer);
        normalise = [layer](const torch::Tensor& x) mutable { return layer(x); };
    }
    else
    {
        // One group per feature: each feature is normalised over all rows and steps of a batch
        // item, whereas the layer norm treats every position separately. GroupNorm wants features
        // on axis 1, hence the moves around it.
        auto layer = torch::nn::GroupNorm(feature_dim, feature_dim);
        norm = register_module("norm", layer);
        normalise = [layer](const torch::Tensor& x) mutable { return featuresLast(layer(featuresFirst(x))); };
    }
    rnn = makeRecurrentLayer(rnn_kind, feature_dim, hidden_dim, bidirectional);
    register_module("rnn", rnn.module);
    // Both directions are concatenated, so a hidden size of 256 gives 512 inputs here.
    proj = register_module("proj", torch::nn::Linear(hidden_dim * (bidirectional ? 2 : 1), feature_dim));
    if (!batch_rows)
        TORCH_WARN("RnnTfBlock: rows run one recurrent call each (batch_rows off), which is slower");
}

torch::Tensor RnnTfBlock::forward(const torch::Tensor& x0)
{
    TORCH_CHECK(x0.dim() == 4, "RnnTfBlock: expected batch x rows x steps x features, got ", x0.sizes());
    auto x = normalise(x0);
    const auto n = x.size(0), r = x.size(1), c = x.size(2), f = x.size(3);
    torch::Tensor y;
    // Rows are independent sequences and can be folded into the batch: 2 x 60 x 100 x 128 runs as
    // 120 x 100 x 128, then is unfolded in the same order.
    if (batch_rows)
        y = rnn.run(x.reshape({ n * r, c, f }).contiguous()).reshape({ n, r, c, -1 });
    else
    {
        std::vector<torch::Tensor> rows;
        for (int64_t i = 0; i < r; ++i)
            rows.push_back(rnn.run(x.select(1, i)));
        y = torch::stack(rows, 1);
    }
    return proj(y) + x0;
}

RnnTfStack::RnnTfStack(int64_t num_layers, int64_t feature_dim, int64_t hidden_dim, bool bidirectional,
                       const std::string& rnn_kind, bool parallel_pairs_)
    : parallel_pairs(parallel_pairs_)
{
    torch::nn::ModuleList list;
    for (int64_t layer = 0; layer < num_layers; ++layer)
    {
        auto frames = std::make_shared<RnnTfBlock>(feature_dim, hidden_dim, bidirectional, rnn_kind);
        auto bands = std::make_shared<RnnTfBlock>(feature_dim, hidden_dim, bidirectional, rnn_kind);
        sequence.push_back(frames);
        sequence.push_back(bands);
        if (parallel_pairs)
        {
            // Pairing adds a nesting level to the parameter names, so weights saved in one form do
            // not match the other.
            torch::nn::ModuleList pair;
            pair->push_back(frames);
            pair->push_back(bands);
            list->push_back(pair);
        }
        else
        {
            list->push_back(frames);
            list->push_back(bands);
        }
    }
    blocks = register_module("blocks", list);
}

torch::Tensor RnnTfStack::forward(const torch::Tensor& input)
{
    auto z = input;
    // In a pair, both blocks read the same z, and the second result is swapped back before adding.
    // In sequence, one swap follows each block; their number is even, so the output has the
    // input's axis order.
    if (parallel_pairs)
        for (size_t i = 0; i < sequence.size(); i += 2)
            z = sequence[i]->forward(z) + swapBandsAndFrames(sequence[i + 1]->forward(swapBandsAndFrames(z)));
    else
        for (auto& block : sequence)
            z = swapBandsAndFrames(block->forward(z));
    return z;
}
}
