/*
 * Both folds are reshape pairs that never reorder elements: the sub-band axis is split off one
 * axis and merged into its neighbour, after a shared check of axis count and divisibility.
 */
#include "models/common/SubbandFolding.h"

#include <stdexcept>
#include <string>

namespace pexora
{
namespace
{
void checkFoldable(const torch::Tensor& x, int64_t k, int64_t axis, const char* what)
{
    if (x.dim() != 4)
        throw std::invalid_argument(std::string(what) + ": expected a 4-axis tensor (b, c, f, t), got "
                                    + std::to_string(x.dim()) + " axes");
    if (k < 1 || x.size(axis) % k != 0)
        throw std::invalid_argument(std::string(what) + ": axis of size " + std::to_string(x.size(axis))
                                    + " is not divisible by the sub-band count " + std::to_string(k));
}
}

torch::Tensor cac2cws(const torch::Tensor& x, int64_t k)
{
    checkFoldable(x, k, 2, "cac2cws");
    const auto b = x.size(0), c = x.size(1), f = x.size(2), t = x.size(3);
    // With c = 2, f = 6 and k = 3, rows 4 and 5 of channel 1 become rows 0 and 1 of channel 1 * 3
    // + 2 = 5.
    return x.reshape({ b, c, k, f / k, t }).reshape({ b, c * k, f / k, t });
}

torch::Tensor cws2cac(const torch::Tensor& x, int64_t k)
{
    checkFoldable(x, k, 1, "cws2cac");
    const auto b = x.size(0), c = x.size(1), f = x.size(2), t = x.size(3);
    return x.reshape({ b, c / k, k, f, t }).reshape({ b, c / k, f * k, t });
}
}
