// The one-pass windowed overlap-add against the library's window product and
// slab-by-slab in-place sums: the same values to the bit.
#include <gtest/gtest.h>

#include <torch/torch.h>

#include "models/common/WindowedOverlapAdd.h"

using namespace pexora;

namespace
{
struct OverlapCase
{
    int64_t frames, size, hop;
};

class WindowedOverlapAddShapes : public ::testing::TestWithParam<OverlapCase>
{
};

// One slab, fewer frames than slabs, hops that fill no whole vector, the
// shipped transform's piece.
TEST_P(WindowedOverlapAddShapes, EqualTheLibrarysWindowedSlabSums)
{
    const auto c = GetParam();
    torch::manual_seed(9);
    const auto slabs = c.size / c.hop;
    const auto frames = torch::randn({ c.frames, c.size });
    const auto window = torch::rand({ c.size });
    auto expected = torch::zeros({ c.frames + slabs - 1, c.hop });
    const auto windowed = (frames * window).view({ c.frames, slabs, c.hop });
    for (int64_t j = 0; j < slabs; ++j)
        expected.narrow(0, j, c.frames).add_(windowed.select(1, j));
    auto sums = torch::full({ c.frames + slabs - 1, c.hop }, 7.0f);
    windowedOverlapAdd(frames.data_ptr<float>(), window.data_ptr<float>(), c.frames, c.size, c.hop,
                       sums.data_ptr<float>());
    EXPECT_TRUE(torch::equal(sums, expected)) << (sums - expected).abs().max().item<float>();
}

INSTANTIATE_TEST_SUITE_P(Table, WindowedOverlapAddShapes,
                         ::testing::Values(OverlapCase { 3, 8, 8 }, OverlapCase { 2, 16, 4 }, OverlapCase { 5, 12, 3 },
                                           OverlapCase { 9, 40, 10 }, OverlapCase { 64, 2048, 512 },
                                           OverlapCase { 1, 6, 2 }));
}
