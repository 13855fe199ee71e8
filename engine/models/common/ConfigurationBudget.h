#pragma once

#include <cstdint>
#include <string>

namespace pexora
{
// What a configuration may ask for: a network over either is refused before
// anything is built, as an input over the separation's bound is.
inline constexpr int64_t parameterBudgetBytes = int64_t(2) << 30;
inline constexpr int64_t activationBudgetBytes = int64_t(8) << 30;

// Checks a network's sizes before it is built: every size within a stated
// range, products without overflow, and the estimated parameter and per-chunk
// activation memory within the budgets. Refusals are std::invalid_argument
// "<network>: ..." naming the option and the figure.
class ConfigurationBudget
{
public:
    explicit ConfigurationBudget(std::string networkName);

    // `value` itself when it lies in [least, most].
    int64_t within(const std::string& option, int64_t value, int64_t least, int64_t most) const;
    // Refuses naming `option` with `what` when `ok` is false.
    void require(bool ok, const std::string& option, const std::string& what) const;

    // Saturating arithmetic for estimates: an overflow becomes the largest
    // value, which every budget refuses.
    static int64_t times(int64_t a, int64_t b);
    static int64_t plus(int64_t a, int64_t b);
    // An exact product of sizes the network builds from; refuses naming
    // `option` when it overflows or exceeds `most`.
    int64_t product(const std::string& option, int64_t a, int64_t b, int64_t most) const;

    // Adds an estimate of float parameters that `option` scales; refuses once
    // the total passes the parameter budget.
    void parameters(const std::string& option, int64_t count);
    // One chunk's largest live feature memory (float elements, counted as
    // `copies` tensors of `elements`) that `option` scales.
    void activations(const std::string& option, int64_t elements, int64_t copies = 4);

    int64_t parameterCount() const { return parameterTotal; }

    [[noreturn]] void refuse(const std::string& what) const;

private:
    std::string networkName;
    int64_t parameterTotal = 0;
};

// "1.5 GB", "512 MB", for the messages.
std::string byteFigure(int64_t bytes);
}
