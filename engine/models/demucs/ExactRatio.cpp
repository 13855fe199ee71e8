/*
 * Keeps non-negative fractions in lowest terms, so equality can compare the two fields directly.
 * The whole-number and double constructors both end in the two-integer one, which does the
 * checking and reducing.
 */
#include "models/demucs/ExactRatio.h"

#include <cmath>
#include <numeric>
#include <stdexcept>

namespace pexora
{
ExactRatio::ExactRatio(int64_t whole) : ExactRatio(whole, 1) {}

ExactRatio::ExactRatio(int64_t numerator_, int64_t denominator_)
{
    if (denominator_ <= 0 || numerator_ < 0)
        throw std::invalid_argument("a length ratio needs a non-negative numerator and a positive denominator");
    // Zero becomes 0/1, because gcd(0, d) is d.
    const auto g = std::gcd(numerator_, denominator_);
    num = numerator_ / (g == 0 ? 1 : g);
    den = denominator_ / (g == 0 ? 1 : g);
}

ExactRatio::ExactRatio(double value)
{
    if (!(value >= 0.0) || !std::isfinite(value))
        throw std::invalid_argument("a length ratio must be a finite, non-negative number");
    int64_t denominator = 1;
    // Doubling a double is exact, so each pass moves one fractional bit into the integer part:
    // 2.75 becomes 5.5/2, then 11/4.
    while (value != std::floor(value))
    {
        if (denominator > (int64_t { 1 } << 52))
            throw std::invalid_argument("a length ratio has too many binary digits to keep exactly");
        value *= 2.0;
        denominator *= 2;
    }
    // Keeps the cast below within int64_t, whose maximum is about 9.22e18.
    if (value >= 9.0e18)
        throw std::invalid_argument("a length ratio is too large");
    *this = ExactRatio(static_cast<int64_t>(value), denominator);
}

int64_t ExactRatio::timesTruncated(int64_t factor) const
{
    // The product can exceed 64 bits even when the quotient fits, hence the 128-bit step.
    return static_cast<int64_t>((static_cast<__int128>(num) * factor) / den);
}
}
