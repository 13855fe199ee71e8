/*
 * Checks option values and size estimates for one network and throws std::invalid_argument,
 * prefixed with the network's name, when one is out of bounds. Estimates use arithmetic that stops
 * at the largest int64_t instead of wrapping, so an absurd configuration compares as too big.
 * Parameter counts add up over calls, while each activation estimate is judged alone.
 */
#include "models/common/ConfigurationBudget.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace pexora
{
namespace
{
constexpr int64_t largest = std::numeric_limits<int64_t>::max();
}

// Units are powers of two: 1.5 * 2^30 bytes prints as 1.5 GB. The first test gives saturated
// totals words instead of a meaningless number.
std::string byteFigure(int64_t bytes)
{
    char text[64];
    if (bytes >= largest / 2)
        return "more than 4 EB";
    if (bytes >= (int64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / double(int64_t(1) << 30));
    else
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / double(int64_t(1) << 20));
    return text;
}

ConfigurationBudget::ConfigurationBudget(std::string networkName_) : networkName(std::move(networkName_)) {}

void ConfigurationBudget::refuse(const std::string& what) const
{
    throw std::invalid_argument(networkName + ": " + what);
}

int64_t ConfigurationBudget::within(const std::string& option, int64_t value, int64_t least, int64_t most) const
{
    if (value < least || value > most)
        refuse("option '" + option + "' must lie between " + std::to_string(least) + " and " + std::to_string(most)
               + ", got " + std::to_string(value));
    return value;
}

void ConfigurationBudget::require(bool ok, const std::string& option, const std::string& what) const
{
    if (!ok)
        refuse("option '" + option + "' " + what);
}

// A factor of zero or less counts as nothing. Overflow gives the largest value, which stays the
// largest when multiplied again.
int64_t ConfigurationBudget::times(int64_t a, int64_t b)
{
    if (a <= 0 || b <= 0)
        return 0;
    int64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? largest : out;
}

int64_t ConfigurationBudget::plus(int64_t a, int64_t b)
{
    int64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? largest : out;
}

int64_t ConfigurationBudget::product(const std::string& option, int64_t a, int64_t b, int64_t most) const
{
    int64_t out = 0;
    // Overflow is tested first, since out then holds a wrapped value that could pass. 3000 x 2000
    // with a most of 5000000 is refused.
    if (__builtin_mul_overflow(a, b, &out) || out > most)
        refuse("option '" + option + "' makes a size of " + std::to_string(a) + " x " + std::to_string(b)
               + ", more than " + std::to_string(most));
    return out;
}

void ConfigurationBudget::parameters(const std::string& option, int64_t count)
{
    // The option named is the one whose count pushed the running total over. 250000000 floats of 4
    // bytes are 1000000000 bytes, shown as 954 MB.
    parameterTotal = plus(parameterTotal, count);
    const auto bytes = times(parameterTotal, int64_t(sizeof(float)));
    if (bytes > parameterBudgetBytes)
        refuse("option '" + option + "' makes the network's parameters need about " + byteFigure(bytes) + " ("
               + byteFigure(parameterBudgetBytes) + " at most)");
}

void ConfigurationBudget::activations(const std::string& option, int64_t elements, int64_t copies)
{
    const auto bytes = times(times(elements, copies), int64_t(sizeof(float)));
    if (bytes > activationBudgetBytes)
        refuse("option '" + option + "' makes one chunk's activations need about " + byteFigure(bytes) + " ("
               + byteFigure(activationBudgetBytes) + " at most)");
}
}
