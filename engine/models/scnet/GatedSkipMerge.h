#pragma once

#include <torch/torch.h>

namespace pexora
{
// Joins a decoder map with its encoder skip: adds the skip in place, repeats
// the channels twice, convolves and halves them again with a gated linear unit.
// The defaults keep (B, C, F, T).
class GatedSkipMerge : public torch::nn::Module
{
public:
    explicit GatedSkipMerge(int64_t channel_count, int64_t kernel_shape = 3, int64_t conv_stride = 1,
                            int64_t conv_padding = 1);

    // Adds `skip` (when defined) into x's own storage, as the merge's first step.
    torch::Tensor forward(torch::Tensor x, const torch::Tensor& skip = {});

    torch::nn::Conv2d merge_conv { nullptr };
};
}
