/*
 * Formats tensor sizes as text through the library's stream operator; the tensor overload passes
 * its sizes to the other.
 */
#pragma once

#include <torch/torch.h>

#include <sstream>
#include <string>

namespace pexora
{
// "[2, 3, 4]": a tensor's shape for error messages.
inline std::string shapeText(c10::IntArrayRef shape)
{
    std::ostringstream s;
    s << shape;
    return s.str();
}

inline std::string shapeText(const torch::Tensor& t)
{
    return shapeText(t.sizes());
}
}
