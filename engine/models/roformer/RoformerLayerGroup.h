#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/common/RotaryEmbedding.h"
#include "models/common/SpectrogramTransform.h"
#include "models/roformer/TransformerStack.h"

namespace pexora
{
// One layer group: an optional linear-attention stack over all tokens of a
// chunk, a stack along time and a stack across bands.
struct RoformerLayerGroup
{
    std::shared_ptr<TransformerStack> linear; // null when the group has two stacks
    std::shared_ptr<TransformerStack> time;
    std::shared_ptr<TransformerStack> band;
};

struct LayerGroupDepths
{
    int64_t group_count = 0;
    int64_t linear_depth = 0;
    int64_t time_depth = 0;
    int64_t band_depth = 0;
};

// Builds the groups into `layers` (a list of stack lists, in stack order)
// from one shared option set; the time stacks share `timeRotary`, the band
// stacks `bandRotary`.
std::vector<RoformerLayerGroup> buildLayerGroups(torch::nn::ModuleList& layers, const LayerGroupDepths& depths,
                                                 const TransformerStackOptions& shared,
                                                 std::shared_ptr<const RotaryEmbedding> timeRotary,
                                                 std::shared_ptr<const RotaryEmbedding> bandRotary);

// Tokens are B x T x K x D in and out of every pass.
torch::Tensor runLinearPass(TransformerStack& stack, const torch::Tensor& tokens);
torch::Tensor runTimePass(TransformerStack& stack, const torch::Tensor& tokens);
torch::Tensor runBandPass(TransformerStack& stack, const torch::Tensor& tokens);
// runBandPass(band, runTimePass(time, tokens)). At inference the band stack
// takes a chunk's frames as soon as the time stack has ended that chunk's
// bands, while it still runs the others': the threads without a time piece
// left start on band pieces instead of waiting for the time stack's last.
torch::Tensor runTimeThenBandPass(TransformerStack& time, TransformerStack& band, const torch::Tensor& tokens);

// Bins of a one-sided transform with these options, measured by transforming
// a short probe signal with a window of `windowEntries` values.
int64_t probeBinCount(const SpectrogramOptions& options, int64_t windowEntries);
}
