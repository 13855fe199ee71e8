#include "models/common/GeluInPlace.h"

#include <gtest/gtest.h>
#include <torch/torch.h>

namespace pexora
{
// Against the library's exact unit: the range the erf series covers, both
// tails, zero, and counts around whole vectors (the floats past the count
// stay as they were).
TEST(GeluInPlace, MatchesTheLibrarysUnit)
{
    const auto grid = torch::linspace(-12.0, 12.0, 24001);
    const auto values =
        torch::cat({ grid, torch::tensor({ 0.0f, -0.0f, 1e-30f, -1e-30f, 40.0f, -40.0f, 1e6f, -1e6f }) });
    for (const int64_t count :
         { int64_t { 1 }, int64_t { 7 }, int64_t { 8 }, int64_t { 9 }, int64_t { 17 }, values.numel() - 1 })
    {
        SCOPED_TRACE(count);
        auto x = values.clone();
        geluInPlace(x.data_ptr<float>(), count);
        const auto expected = torch::gelu(values.narrow(0, 0, count));
        const auto got = x.narrow(0, 0, count);
        const auto error = (got - expected).abs();
        const auto allowed = 2e-7 * (1.0 + expected.abs());
        EXPECT_TRUE((error <= allowed).all().item<bool>()) << "largest error " << error.max().item<float>();
        EXPECT_TRUE(
            torch::equal(x.narrow(0, count, values.numel() - count), values.narrow(0, count, values.numel() - count)));
    }
}
}
