#pragma once

#include "models/common/SpectrogramTransform.h"

namespace pexora
{
// Mean modulus of the difference between the rows' short-time transform and
// a reference transform of the same shape, frame by frame (rows x frames x
// bins, complex, as forwardSpectrogramFrames makes it):
// mean |forwardSpectrogramFrames(signal) - reference|. For centred,
// reflect-padded, unnormalised transforms whose hop divides the transform
// size, each row is transformed, compared and summed piece by piece of frames
// while in cache, and with gradients recorded the backward runs one inverse
// real transform per frame and an overlap-add (instead of the library's chain
// of full complex transforms over zero-filled halves, strided views and their
// copies). Power-of-two transform sizes run on FrameFourierTransform where the
// processor has its instructions. The reference gets no gradient.
// The rows' transforms frame by frame as forwardSpectrogramFrames makes them
// (rows x frames x bins), made with the transform spectrogramDistance makes
// of its signal, so that a reference differs from the signal's transform only
// where the signals differ; without gradients.
torch::Tensor distanceReference(const torch::Tensor& signal, const SpectrogramOptions& options,
                                const torch::Tensor& window);

torch::Tensor spectrogramDistance(const torch::Tensor& signal, const torch::Tensor& reference,
                                  const SpectrogramOptions& options, const torch::Tensor& window);
}
