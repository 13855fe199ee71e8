#include <gtest/gtest.h>

#include "models/common/SpectrogramTransform.h"
#include "models/common/TensorRearrange.h"

using namespace pexora;

struct InverseCase
{
    SpectrogramOptions options;
    int64_t samples;
    std::optional<int64_t> length;
};

class FastInverse : public ::testing::TestWithParam<InverseCase>
{
};

// The overlap-add inverse must agree with the library's inverse transform.
TEST_P(FastInverse, MatchesTheLibraryInverse)
{
    const auto& c = GetParam();
    torch::manual_seed(5);
    auto signal = torch::randn({ 3, c.samples });
    auto window = hannWindowFunction()(c.options.windowLength, torch::kCPU);
    auto spectrum = forwardSpectrogram(signal, c.options, window);
    auto fast = inverseSpectrogram(spectrum, c.options, window, c.length);
    auto reference = libraryInverseSpectrogram(spectrum, c.options, window, c.length);
    ASSERT_EQ(fast.sizes(), reference.sizes());
    EXPECT_TRUE(torch::allclose(fast, reference, 1e-5, 1e-5));
    if (c.length && *c.length <= c.samples)
    {
        EXPECT_TRUE(torch::allclose(fast, signal.narrow(1, 0, *c.length), 1e-4, 1e-4));
    }

    // Without gradients: rows on the compute threads, frames summed in pieces.
    const int threads = at::get_num_threads();
    at::set_num_threads(2);
    torch::Tensor pieces;
    {
        torch::NoGradGuard noGrad;
        pieces = inverseSpectrogram(spectrum, c.options, window, c.length);
    }
    at::set_num_threads(threads);
    ASSERT_EQ(pieces.sizes(), reference.sizes());
    EXPECT_TRUE(torch::allclose(pieces, reference, 1e-5, 1e-5)) << (pieces - reference).abs().max().item<float>();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastInverse,
    ::testing::Values(InverseCase { { 64, 16, 64, false }, 1000, 1000 },
                      InverseCase { { 64, 16, 64, false }, 1000, std::nullopt },
                      InverseCase { { 64, 32, 48, false }, 777, 777 }, InverseCase { { 128, 32, 128, true }, 640, 640 },
                      InverseCase { { 64, 16, 64, false }, 300, 400 },
                      InverseCase { { 64, 16, 48, false }, 3000, 3000 }, // frames in several pieces
                      InverseCase { { 64, 24, 64, false }, 500, 500 })); // hop does not divide: library path

TEST(TensorRearrange, PackAndUnpackRoundTrip)
{
    auto t = torch::randn({ 2, 3, 50 });
    auto packed = packLeading(t, 1);
    EXPECT_EQ(packed.tensor.sizes(), (std::vector<int64_t> { 6, 50 }));
    EXPECT_EQ(packed.shape, (PackedShape { 2, 3 }));
    EXPECT_TRUE(torch::equal(unpackLeading(packed.tensor, packed.shape), t));
    auto wider = torch::randn({ 6, 4, 5, 2 });
    EXPECT_EQ(unpackLeading(wider, packed.shape).sizes(), (std::vector<int64_t> { 2, 3, 4, 5, 2 }));
}
