#pragma once

#include <torch/torch.h>

namespace pexora
{
// The band-split network's input, B x T x (F C 2): each frame's bins in
// order, each bin's channels, each channel's real and imaginary part, from
// the mixture's transform frame by frame, B x C x T x F complex.
torch::Tensor frameFeatures(const torch::Tensor& frames);
}
