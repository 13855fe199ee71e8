/*
 * Runs the layers in the order they were appended; an empty sequence returns its input.
 */
#include "models/common/LayerSequence.h"

namespace pexora
{
torch::Tensor LayerSequence::forward(const torch::Tensor& x)
{
    auto y = x;
    for (auto& step : steps)
        y = step(y);
    return y;
}
}
