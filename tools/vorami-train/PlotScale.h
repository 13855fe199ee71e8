#pragma once

#include <vector>

namespace vorami_train
{
// A span of values on one axis of a plot.
struct Range
{
    double low = 0.0, high = 1.0;
};

// The values' span without their extreme hundredth at either end (a few
// diverging steps would otherwise flatten the rest; fewer than a hundred
// values keep all of them), widened a little.
Range robustRange(std::vector<double> values);

// Round tick values: 1, 2 or 5 times a power of ten, about `count` of them.
std::vector<double> ticks(const Range& range, int count);
}
