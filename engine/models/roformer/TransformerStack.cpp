#include "models/roformer/TransformerStack.h"

#include "models/common/CallerModeParallel.h"
#include "models/common/SharedRowsCall.h"
#include "models/common/SharedWork.h"

#include <algorithm>

#include "models/roformer/GatedAttention.h"
#include "models/roformer/LinearAttentionBlock.h"
#include "models/roformer/ScaledL2Norm.h"
#include "models/roformer/UnitLengthRows.h"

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
        finalNorm = scaled;
        applyNorm = [scaled](const torch::Tensor& x) { return scaled->forward(x); };
    }
    else
    {
        norm = register_module("norm", torch::nn::Identity().ptr());
        applyNorm = [](const torch::Tensor& x) { return x; };
    }
}

namespace
{
// Tokens per piece of the inference pass: a piece's widest product (the
// feed-forward's inner features) stays in a core's second-level cache.
constexpr int64_t pieceTokens = 512;
}

torch::Tensor TransformerStack::forwardLayers(const torch::Tensor& x)
{
    auto y = x;
    for (auto& [attention, feedForward] : pairs)
    {
        y = attention->forwardPlusInput(y);
        y = feedForward->forwardPlusInput(y);
    }
    return applyNorm(y);
}

torch::Tensor TransformerStack::forward(const torch::Tensor& x)
{
    if (x.dim() > 3 && (at::GradMode::is_enabled() || is_training()))
        return forward(x.reshape({ -1, x.size(-2), x.size(-1) })).view(x.sizes());
    if (at::GradMode::is_enabled() && sharedWorkPieces() > 1 && x.dim() == 3 && x.size(0) > 1)
    {
        // Under training the step's helpers share the sequences, each piece's
        // graph its own.
        const RowsLayer layer = [this](const torch::Tensor& rows, int64_t, int64_t, const std::vector<torch::Tensor>&) {
            return forwardLayers(rows);
        };
        return callOnSharedRows(layer, x, 0, 0);
    }
    // Sequences are independent: at inference the threads take pieces of
    // them through all layers, one library call on one thread at a time,
    // instead of every operation starting all threads on a tensor that does
    // not fit in the cache.
    if (!runsInPieces(x))
    {
        if (at::GradMode::is_enabled() || is_training() || x.dim() < 3 || x.dim() > 4)
            return forwardLayers(x);
        const int64_t sequences = x.size(0) * (x.dim() == 4 ? x.size(1) : 1);
        return forwardLayers(x.reshape({ sequences, x.size(-2), x.size(-1) })).view(x.sizes());
    }
    const PiecewisePass pass(*this, x);
    forEachPieceInCallerModes(pass.pieceCount(), [&](int64_t piece) { pass.run(piece); });
    return pass.output();
}

bool TransformerStack::runsInPieces(const torch::Tensor& x) const
{
    if (at::GradMode::is_enabled() || is_training() || x.dim() < 3 || x.dim() > 4)
        return false;
    return x.size(0) * (x.dim() == 4 ? x.size(1) : 1) >= 2;
}

TransformerStack::PiecewisePass::PiecewisePass(TransformerStack& stack_, const torch::Tensor& x_)
    : stack(stack_), x(x_), tokens(x_.size(-2)), width(x_.size(-1)), perIndex(x_.dim() == 4 ? x_.size(1) : 1),
      sequences(x_.size(0) * perIndex), perPiece(std::max<int64_t>(1, pieceTokens / std::max<int64_t>(1, tokens)))
{
    // The output in the input's layout: a permuted view's result comes back
    // in its caller's order. Where both are contiguous a piece works in its
    // own rows of the output; else in a buffer filled and emptied sequence
    // by sequence.
    out = torch::empty_like(x, at::MemoryFormat::Preserve);
    inOutput = x.is_contiguous() && out.is_contiguous();
}

void TransformerStack::PiecewisePass::run(int64_t piece) const
{
    const auto sequence = [this](const torch::Tensor& t, int64_t s) {
        return t.dim() == 4 ? t.select(0, s / perIndex).select(0, s % perIndex) : t.select(0, s);
    };
    const int64_t s = firstSequence(piece);
    const int64_t count = sequencesIn(piece);
    torch::Tensor work;
    if (inOutput)
    {
        work = out.view({ sequences, tokens, width }).narrow(0, s, count);
        work.copy_(x.view({ sequences, tokens, width }).narrow(0, s, count));
    }
    else
    {
        work = torch::empty({ count, tokens, width }, x.options());
        for (int64_t j = 0; j < count; ++j)
            work.select(0, j).copy_(sequence(x, s + j));
    }
    // Each residual step accumulates onto the piece's own rows.
    for (auto& [attention, feedForward] : stack.pairs)
    {
        attention->addTo(work);
        feedForward->addTo(work);
    }
    torch::Tensor gain;
    if (stack.finalNorm)
    {
        if (work.scalar_type() == torch::kFloat32)
            unitLengthRows(work.data_ptr<float>(), work.data_ptr<float>(), count * tokens, width);
        else
            work.mul_(work.norm(2, -1, true).clamp_min_(1e-12).reciprocal_());
        gain = stack.finalNorm->outputGain();
        if (inOutput)
            work.mul_(gain);
    }
    if (!inOutput)
        for (int64_t j = 0; j < count; ++j)
        {
            auto target = sequence(out, s + j);
            if (gain.defined())
                at::mul_out(target, work.select(0, j), gain);
            else
                target.copy_(work.select(0, j));
        }
}
}
