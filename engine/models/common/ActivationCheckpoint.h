#pragma once

#include <torch/torch.h>

#include <functional>

namespace pexora
{
// Runs `layer` on `input` without keeping its intermediate results for
// back-propagation: the backward pass runs the layer again (with the same
// random state, so dropout repeats) and back-propagates through that. The
// output equals layer(input); outside grad mode it is a plain call. `layer`
// must live until the backward pass has run.
torch::Tensor checkpointedCall(const std::function<torch::Tensor(const torch::Tensor&)>& layer,
                               const torch::Tensor& input);
}
