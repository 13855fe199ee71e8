/*
 * Picks the span and the tick positions of a plot's axes.
 */
#include "PlotScale.h"

#include <algorithm>
#include <cmath>

namespace vorami_train
{
Range robustRange(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    // Of 250 values two are cut at each end, leaving values[2] to values[247].
    const std::size_t cut = values.size() / 100;
    Range range { values[cut], values[values.size() - 1 - cut] };
    if (range.high - range.low < 1e-9)
        range = { range.low - 0.5, range.high + 0.5 };
    const double pad = 0.05 * (range.high - range.low);
    return { range.low - pad, range.high + pad };
}

std::vector<double> ticks(const Range& range, int count)
{
    // Needs high above low and a positive count, for the logarithm. For 0 to 7 and count 6, raw is
    // 1.17, power 1 and step 2: ticks 0, 2, 4, 6.
    const double raw = (range.high - range.low) / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (const double factor : { 1.0, 2.0, 5.0, 10.0 })
        if (factor * power >= raw)
        {
            step = factor * power;
            break;
        }
    std::vector<double> values;
    // The tolerance keeps a last tick that rounding pushed just past high.
    for (double v = std::ceil(range.low / step) * step; v <= range.high + 1e-9 * step; v += step)
        values.push_back(std::abs(v) < 1e-12 * step ? 0.0 : v);
    return values;
}
}
