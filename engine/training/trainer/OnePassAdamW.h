#pragma once

#include <torch/torch.h>

#include <functional>

namespace pexora
{
// A defined float32 CPU tensor with contiguous dense values, which a pass
// over its pointer reads as the library's kernels do.
bool plainFloat32(const torch::Tensor& tensor);

// True when an AdamW step can be taken in one pass over the values: no group
// uses amsgrad, and every parameter with a gradient is plain, as are its
// gradient and its moments where it has them. `alsoNeeded`, where given, is
// asked about each such parameter once it has passed and can refuse it.
bool stepsInOnePass(torch::optim::AdamW& optimizer,
                    const std::function<bool(const torch::Tensor& parameter)>& alsoNeeded = nullptr);
}
