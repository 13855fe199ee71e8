/*
 * Checks that cac2cws moves bands of rows into channels, that cws2cac undoes it bit for bit, and
 * that both refuse sizes that do not divide evenly.
 */
#include "models/common/SubbandFolding.h"

#include <gtest/gtest.h>

namespace pexora
{
TEST(SubbandFolding, FoldPlacesEachSubbandInItsChannel)
{
    // 2 channels, 6 rows, 1 frame; value = channel * 100 + row.
    auto x = torch::zeros({ 1, 2, 6, 1 });
    for (int ch = 0; ch < 2; ++ch)
        for (int r = 0; r < 6; ++r)
            x[0][ch][r][0] = ch * 100 + r;
    // With 3 bands of 2 rows, channel 1 row 5 (value 105) lies in band 2 and lands in channel 1 *
    // 3 + 2 = 5, row 1.
    const auto folded = cac2cws(x, 3);
    ASSERT_EQ(folded.sizes(), (torch::IntArrayRef { 1, 6, 2, 1 }));
    for (int ch = 0; ch < 2; ++ch)
        for (int band = 0; band < 3; ++band)
            for (int r = 0; r < 2; ++r)
                EXPECT_EQ(folded[0][ch * 3 + band][r][0].item<float>(), ch * 100 + band * 2 + r)
                    << "channel " << ch << " band " << band << " row " << r;
}

TEST(SubbandFolding, UnfoldIsTheExactInverseAndOneBandChangesNothing)
{
    const auto x = torch::randn({ 2, 4, 12, 5 });
    // These are the divisors of the 12 rows; torch::equal allows no rounding, since folding only
    // moves values.
    for (const int64_t k : { 1, 2, 3, 4, 6, 12 })
        EXPECT_TRUE(torch::equal(cws2cac(cac2cws(x, k), k), x)) << "k = " << k;
    EXPECT_TRUE(torch::equal(cac2cws(x, 1), x));
}

TEST(SubbandFolding, RowsNotDivisibleAreRefusedNamingBoth)
{
    const auto x = torch::zeros({ 1, 2, 10, 3 });
    try
    {
        cac2cws(x, 3);
        FAIL() << "expected an error";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("10"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("3"), std::string::npos);
    }
    // 3 channels do not split into groups of 2 bands.
    EXPECT_THROW(cws2cac(torch::zeros({ 1, 3, 4, 1 }), 2), std::invalid_argument);
}
}
