#pragma once

#include <torch/torch.h>

#include <string>

namespace pexora
{
// Throws std::invalid_argument naming `layer` and the expected `layout` unless
// x has exactly four axes.
void requireFourAxes(const torch::Tensor& x, const std::string& layer, const std::string& layout);
}
