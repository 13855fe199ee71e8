/*
 * Fills a filters x bins weight matrix from overlapping corner triples, once the corners are known
 * to ascend, so that neither slope divides by zero.
 */
#include "models/common/TriangularFilterBank.h"

#include <algorithm>
#include <stdexcept>

namespace pexora
{
torch::Tensor triangularFilterBank(const std::vector<double>& binHertz, const std::vector<double>& cornerHertz)
{
    if (cornerHertz.size() < 3)
        throw std::invalid_argument("triangular filter bank needs at least three corner frequencies");
    // The negated comparison also refuses a NaN corner.
    for (size_t i = 1; i < cornerHertz.size(); ++i)
        if (!(cornerHertz[i] > cornerHertz[i - 1]))
            throw std::invalid_argument("triangular filter bank: corner frequencies must ascend strictly");
    const auto filters = static_cast<int64_t>(cornerHertz.size()) - 2;
    const auto bins = static_cast<int64_t>(binHertz.size());
    auto bank = torch::zeros({ filters, bins }, torch::kFloat64);
    auto w = bank.accessor<double, 2>();
    for (int64_t i = 0; i < filters; ++i)
    {
        const double low = cornerHertz[i], peak = cornerHertz[i + 1], high = cornerHertz[i + 2];
        for (int64_t f = 0; f < bins; ++f)
        {
            const double rising = (binHertz[f] - low) / (peak - low);
            const double falling = (high - binHertz[f]) / (high - peak);
            // The lower slope is the triangle, cut to 0 outside it: corners 100, 200, 400 give a
            // bin at 300 min(2, 0.5) = 0.5.
            w[i][f] = std::max(0.0, std::min(rising, falling));
        }
    }
    return bank;
}
}
