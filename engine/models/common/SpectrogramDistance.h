#pragma once

#include "models/common/SpectrogramTransform.h"

namespace pexora
{
// Mean modulus of the difference between the rows' short-time transform and
// a reference transform of the same shape (rows x bins x frames, complex):
// mean |forwardSpectrogram(signal) - reference|. With gradients recorded for
// centred, reflect-padded, unnormalised transforms whose hop divides the
// transform size, its backward runs one inverse real transform per frame
// and an overlap-add, instead of the library's chain of full complex
// transforms over zero-filled halves, strided views and their copies. The
// reference gets no gradient.
torch::Tensor spectrogramDistance(const torch::Tensor& signal, const torch::Tensor& reference,
                                  const SpectrogramOptions& options, const torch::Tensor& window);
}
