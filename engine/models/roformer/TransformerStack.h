#pragma once

#include <torch/torch.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "models/common/RotaryEmbedding.h"
#include "models/roformer/AttentionLayer.h"
#include "models/roformer/FeedForwardBlock.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
struct TransformerStackOptions
{
    int64_t width = 0;
    int64_t layer_count = 0;
    int64_t head_width = 64;
    int64_t head_count = 8;
    double attention_dropout = 0.0;
    double feedforward_dropout = 0.0;
    double feedforward_multiplier = 4.0;
    bool final_norm = true;
    std::shared_ptr<const RotaryEmbedding> rotary_embedding;
    bool use_flash = true;
    bool linear_attention = false;
};

// Pre-normalised (attention, feed-forward) pairs with residual additions,
// optionally followed by a final norm.
class TransformerStack : public torch::nn::Module
{
public:
    explicit TransformerStack(const TransformerStackOptions& options);
    // x: (..., tokens, width), every leading index a sequence of its own.
    torch::Tensor forward(const torch::Tensor& x);

    // The inference pass in pieces of sequences, each piece through every
    // layer on one thread, for a caller that hands the pieces out itself:
    // the output is the stack's once every piece has run, once.
    class PiecewisePass
    {
    public:
        // x: (sequences, tokens, width) or (a, b, tokens, width), sequence
        // s at (s / b, s % b).
        PiecewisePass(TransformerStack& stack, const torch::Tensor& x);
        int64_t pieceCount() const { return (sequences + perPiece - 1) / perPiece; }
        int64_t firstSequence(int64_t piece) const { return piece * perPiece; }
        int64_t sequencesIn(int64_t piece) const { return std::min(perPiece, sequences - piece * perPiece); }
        void run(int64_t piece) const;
        const torch::Tensor& output() const { return out; }

    private:
        TransformerStack& stack;
        torch::Tensor x, out;
        int64_t tokens, width, perIndex, sequences, perPiece;
        bool inOutput;
    };
    // Whether forward(x) takes the piecewise pass: at inference, for at least two sequences.
    bool runsInPieces(const torch::Tensor& x) const;

    torch::nn::ModuleList layers;
    std::shared_ptr<torch::nn::Module> norm;

private:
    torch::Tensor forwardLayers(const torch::Tensor& x);

    std::vector<std::pair<std::shared_ptr<AttentionLayer>, std::shared_ptr<FeedForwardBlock>>> pairs;
    std::function<torch::Tensor(const torch::Tensor&)> applyNorm;
    std::shared_ptr<ScaledL2Norm> finalNorm;
};
}
