#include "train/StemRouting.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace drumtraining;

namespace
{
// Three stems, each a sine of its own whole number of periods: mutually orthogonal.
torch::Tensor orthogonalStems(int64_t frames)
{
    const auto t = torch::arange(frames, torch::kDouble) / (double) frames;
    std::vector<torch::Tensor> stems;
    for (const double cycles : { 3.0, 7.0, 11.0 })
        stems.push_back(torch::stack({ torch::sin(2.0 * M_PI * cycles * t), torch::cos(2.0 * M_PI * cycles * t) }));
    return torch::stack(stems).to(torch::kFloat);
}
}

TEST(StemRouting, SharesAreEachStemsProjectionOnEachEstimate)
{
    const auto stems = orthogonalStems(4000);
    // Estimate 0 holds stem 0 whole and half of stem 2; estimate 1 a quarter of stem 1;
    // estimate 2 the rest of stem 1 and half of stem 2.
    const auto estimates =
        torch::stack({ stems[0] + 0.5 * stems[2], 0.25 * stems[1], 0.75 * stems[1] + 0.5 * stems[2] });
    StemRouting routing(3);
    routing.add(stems, estimates);
    const double expected[3][3] = { { 1.0, 0.0, 0.0 }, { 0.0, 0.25, 0.75 }, { 0.5, 0.0, 0.5 } };
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(routing.share(j, k), expected[j][k], 1e-6) << j << " in " << k;

    // Summed over tracks weighted by energy: a second track, twice as loud, routing stem 0 to estimate 1.
    routing.add(stems * 2.0,
                torch::stack({ torch::zeros_like(stems[0]), stems[0] * 2.0, torch::zeros_like(stems[0]) }));
    EXPECT_NEAR(routing.share(0, 0), 1.0 / 5.0, 1e-6);
    EXPECT_NEAR(routing.share(0, 1), 4.0 / 5.0, 1e-6);
    const auto table = routing.table({ "a", "b", "c" });
    EXPECT_NE(table.find("| a | 20.0 | 80.0 | 0.0 |"), std::string::npos) << table;
}

TEST(StemRouting, AStemThatNeverSoundedHasNoShare)
{
    auto stems = orthogonalStems(1000);
    stems[1].zero_();
    StemRouting routing(3);
    routing.add(stems, stems);
    EXPECT_TRUE(std::isnan(routing.share(1, 1)));
    EXPECT_NE(routing.table({ "a", "b", "c" }).find("| b | n/a |"), std::string::npos);
    EXPECT_THROW(routing.add(stems.narrow(0, 0, 2), stems), std::invalid_argument);
}
