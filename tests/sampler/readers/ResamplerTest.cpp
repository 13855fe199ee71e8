/*
 * Checks the sinc resampler on two levels: the effect object that is started, flowed and stopped,
 * and resample_channel, which converts a whole channel in one call. The start tests read back the
 * ratio and table size that the rates led to. The refusal tests take settings that start must
 * reject and, for bad rates, follow the failure into the later calls. The signal tests compare
 * converted constants and sines with ideal values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sampler/SincResampler.h"

namespace
{
// The rates reduce by their greatest common divisor to a and b: 44100 and 48000 share 300, which
// gives 147 and 160. In the rows with mode -1 the resolution nq equals b; in those with mode 1 it
// is 128 whatever b is.
struct ModeCase
{
    int64_t in, out;
    int mode;
    int64_t nq;
    int64_t a, b;
};

class ResamplerModes : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(ResamplerModes, StartPicksTheTable)
{
    const ModeCase c = GetParam();
    x_effect e;
    e.input_rate = c.in;
    e.output_rate = c.out;
    ASSERT_EQ(x_resample_start(&e), 0);
    EXPECT_EQ(e.mode, c.mode);
    EXPECT_EQ(e.table_resolution, c.nq);
    EXPECT_EQ(e.reduced_input, c.a);
    EXPECT_EQ(e.reduced_output, c.b);
    EXPECT_EQ(e.wing_length, c.nq * 23 + 1);
    EXPECT_EQ(e.offset, e.reach + 10);
    EXPECT_EQ(e.input_size + e.output_size, 8192);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerModes,
                         ::testing::Values(ModeCase { 44100, 48000, -1, 160, 147, 160 },
                                           ModeCase { 48000, 44100, 1, 128, 160, 147 },
                                           ModeCase { 22050, 44100, -1, 2, 1, 2 },
                                           ModeCase { 11025, 48000, 1, 128, 147, 640 }));

TEST(Resampler, DownsamplingStepsTheTableByTheRatio)
{
    x_effect e;
    e.input_rate = 48000;
    e.output_rate = 44100;
    ASSERT_EQ(x_resample_start(&e), 0);
    // 0.91875 is 44100 / 48000; the product is 7707033.6, which rounds to 7707034.
    EXPECT_EQ(e.coefficient_step, std::llround(0.91875 * 8388608.0));
}

struct RefusedCase
{
    int64_t in, out;
};

class ResamplerRefuses : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(ResamplerRefuses, RatesItCannotServe)
{
    x_effect e;
    e.input_rate = GetParam().in;
    e.output_rate = GetParam().out;
    EXPECT_NE(x_resample_start(&e), 0);
    EXPECT_FALSE(e.ready);
    long inCount = 10, outCount = 10;
    float in[10] = {}, out[10] = {};
    EXPECT_EQ(x_resample_flow(&e, in, out, &inCount, &outCount), -1);
    // Starts with one value, so the empty check below proves that the failing call clears the
    // caller's vector.
    std::vector<float> result { 1.0f };
    EXPECT_FALSE(resample_channel(in, 10, GetParam().in, GetParam().out, result));
    EXPECT_TRUE(result.empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRefuses,
                         ::testing::Values(RefusedCase { 0, 44100 }, RefusedCase { 44100, 0 },
                                           RefusedCase { -1, 44100 }, RefusedCase { 447, 449 }, // exact table too long
                                           RefusedCase { 1000000, 1000 }, // buffer cannot hold the reach
                                           RefusedCase { 1, 100000 }));

TEST(Resampler, RolloffOutsideItsRangeIsRefused)
{
    x_effect e;
    e.input_rate = 44100;
    e.output_rate = 48000;
    // The rates are a pair that start accepts in the other tests, so the refusal comes from the
    // rolloff alone.
    e.rolloff = 0.0f;
    EXPECT_NE(x_resample_start(&e), 0);
    e.rolloff = 1.5f;
    EXPECT_NE(x_resample_start(&e), 0);
}

struct RatioCase
{
    int64_t in, out;
};

class ResamplerRatios : public ::testing::TestWithParam<RatioCase>
{
};

TEST_P(ResamplerRatios, KeepsAConstantAndASineAndSizesByTheRatio)
{
    const auto [in, out] = GetParam();
    const size_t frames = 20000;
    std::vector<float> constant(frames, 0.5f);
    std::vector<float> result;
    ASSERT_TRUE(resample_channel(constant.data(), frames, in, out, result));
    // Rounds the length up: 20000 frames from 44100 to 48000 Hz give 21768.7, so 21769 are
    // expected.
    const auto expected = static_cast<size_t>((frames * static_cast<uint64_t>(out) + static_cast<uint64_t>(in) - 1)
                                              / static_cast<uint64_t>(in));
    EXPECT_EQ(result.size(), expected);
    // Away from the edges the filter's DC gain is 1.
    for (size_t i = result.size() / 4; i < 3 * result.size() / 4; i += 101)
        EXPECT_NEAR(result[i], 0.5f, 0.005f) << i;

    // 1000 Hz lies below half of the lowest rate used, 11025 Hz, so every pair has to pass it.
    const double frequency = 1000.0;
    std::vector<float> sine(frames);
    for (size_t i = 0; i < frames; ++i)
        sine[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / in));
    ASSERT_TRUE(resample_channel(sine.data(), frames, in, out, result));
    double error = 0.0;
    size_t count = 0;
    for (size_t i = result.size() / 4; i < 3 * result.size() / 4; ++i, ++count)
    {
        // The ideal is taken at output time i / out, so a delay counts as error: even at 192000 Hz
        // a shift of one frame gives an RMS error near 0.012, above the 0.005 allowed.
        const double ideal = 0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / out);
        error += (result[i] - ideal) * (result[i] - ideal);
    }
    EXPECT_LT(std::sqrt(error / count), 0.005);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRatios,
                         ::testing::Values(RatioCase { 44100, 48000 }, RatioCase { 48000, 44100 },
                                           RatioCase { 22050, 44100 }, RatioCase { 96000, 44100 },
                                           RatioCase { 11025, 48000 }, RatioCase { 44100, 192000 }));

TEST(Resampler, FlowReportsWhatItConsumedAndProduced)
{
    x_effect e;
    e.input_rate = 44100;
    e.output_rate = 48000;
    ASSERT_EQ(x_resample_start(&e), 0);
    std::vector<float> in(100, 0.25f), out(1000);
    // The counts go in as frames offered and room available, and come back as frames consumed and
    // produced. 100 × 48000 / 44100 is 108.8, hence the bound of 109.
    long inCount = 100, outCount = 1000;
    ASSERT_EQ(x_resample_flow(&e, in.data(), out.data(), &inCount, &outCount), 0);
    EXPECT_EQ(inCount, 100);
    // Outputs wait for the filter's look-ahead.
    EXPECT_LE(outCount, 109);
    EXPECT_GE(outCount, 0);
    x_resample_stop(&e);
    EXPECT_FALSE(e.ready);
}
}
