#pragma once

#include <torch/torch.h>

#include "models/common/LayerSequence.h"
#include "models/roformer/AttentionKernel.h"
#include "models/roformer/AttentionLayer.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
// Attention across each head's features (cost linear in the token count) with
// unit-length queries and keys and a learned per-head temperature.
class LinearAttentionBlock : public AttentionLayer
{
public:
    LinearAttentionBlock(int64_t width, int64_t head_width, int64_t head_count, double scale, bool use_flash,
                         double dropout_prob);
    torch::Tensor forward(const torch::Tensor& x) override;

    static constexpr double defaultScale = 8.0;

    std::shared_ptr<ScaledL2Norm> norm;
    std::shared_ptr<LayerSequence> qkv_projection;
    torch::Tensor temperature;
    std::shared_ptr<AttentionKernel> kernel;
    std::shared_ptr<LayerSequence> output_projection;
};
}
