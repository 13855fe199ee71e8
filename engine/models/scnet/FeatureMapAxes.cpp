/*
 * Rejects a tensor without exactly four axes, reporting how many it has.
 */
#include "models/scnet/FeatureMapAxes.h"

#include <stdexcept>

namespace pexora
{
void requireFourAxes(const torch::Tensor& x, const std::string& layer, const std::string& layout)
{
    if (x.dim() != 4)
        throw std::invalid_argument(layer + ": expected " + layout + ", got " + std::to_string(x.dim()) + " axes");
}
}
