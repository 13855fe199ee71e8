/*
 * Compares sdr and sdr_from_energies with ratios worked out by hand. Energies are summed over all
 * axes but the first, and sdr_delta is added to both sums, which keeps silent and perfect inputs
 * finite.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "service/SeparationQuality.h"

using namespace pexora;

namespace
{
TEST(SeparationQuality, RatioPerEntryOfTheFirstAxis)
{
    torch::manual_seed(3);
    const auto reference = torch::randn({ 4, 2, 500 });
    const double energy2 = reference[2].pow(2).sum().item<double>();
    const auto estimates = torch::stack({
        torch::zeros({ 2, 500 }), // silence: both sums equal
        reference[1] * 0.5,       // error of half the reference: +6.02 dB
        reference[2],             // perfect: finite, set by delta
        reference[3] * 3.0,       // error twice the reference: negative
    });
    const auto ratios = sdr(reference, estimates);
    ASSERT_EQ(ratios.sizes(), (std::vector<int64_t> { 4 }));
    EXPECT_DOUBLE_EQ(ratios[0].item<double>(), 0.0);
    EXPECT_NEAR(ratios[1].item<double>(), 10.0 * std::log10(4.0), 1e-6);
    EXPECT_NEAR(ratios[2].item<double>(), 10.0 * std::log10((energy2 + sdr_delta) / sdr_delta), 1e-6);
    // The error is 3r - r = 2r, so its energy is four times the reference's: -6.02 dB.
    EXPECT_NEAR(ratios[3].item<double>(), 10.0 * std::log10(1.0 / 4.0), 1e-6);
}

TEST(SeparationQuality, SilentReferenceAndEstimateScoreZero)
{
    EXPECT_DOUBLE_EQ(sdr(torch::zeros({ 2, 3, 10 }), torch::zeros({ 2, 3, 10 }))[1].item<double>(), 0.0);
    EXPECT_DOUBLE_EQ(sdr_from_energies(0.0, 0.0), 0.0);
    // 10 log10(1 / 0.01) = 20; the tolerance leaves room for sdr_delta.
    EXPECT_NEAR(sdr_from_energies(1.0, 0.01), 20.0, 1e-4);
}

TEST(SeparationQuality, ShapesThatCannotBeSubtractedThrow)
{
    // Lengths 10 and 7 cannot broadcast.
    EXPECT_ANY_THROW(sdr(torch::zeros({ 2, 3, 10 }), torch::zeros({ 2, 3, 7 })));
}
}
