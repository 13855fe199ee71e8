#pragma once

#include <torch/torch.h>

#include <functional>
#include <memory>
#include <vector>

namespace pexora
{
// Tensors made from parameters (weights joined, a norm's gain folded in, the
// operands of bfloat16 products converted), kept between calls that record
// no gradients for as long as their sources are unchanged: same tensors,
// same storage, no in-place change since. A call that records gradients gets
// them made anew, so they stay part of its graph. Inside a bfloat16
// mixed-precision context the tensors are kept in bfloat16.
class DerivedTensors
{
public:
    using Maker = std::function<std::vector<torch::Tensor>()>;
    DerivedTensors();
    std::vector<torch::Tensor> get(const std::vector<torch::Tensor>& sources, const Maker& make);

private:
    struct Cache;
    std::shared_ptr<Cache> cache;
};
}
