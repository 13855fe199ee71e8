#pragma once

#include <cstdint>

namespace pexora
{
// A non-negative rational number kept exactly (a length in seconds that is
// a whole number of samples over a sample rate).
class ExactRatio
{
public:
    ExactRatio(int64_t whole = 0); // NOLINT: a whole number is a ratio
    ExactRatio(int64_t numerator, int64_t denominator);
    // Exact for every binary fraction that fits; throws otherwise.
    ExactRatio(double value); // NOLINT

    int64_t numerator() const { return num; }
    int64_t denominator() const { return den; }
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
    // The integer part of this times `factor`.
    int64_t timesTruncated(int64_t factor) const;

    bool operator==(const ExactRatio& other) const { return num == other.num && den == other.den; }

private:
    int64_t num = 0;
    int64_t den = 1;
};
}
