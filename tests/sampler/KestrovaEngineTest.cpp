/*
 * Checks the engine on its own: latency per rate, start values, the dry path, value limits, file
 * types and the sensitivity mapping. The audio tests run processReplacing in place and compare
 * with the input, shifted by total_latency - 1 frames where the position matters. No test here
 * loads a sample successfully, so the output is the delayed stem scaled by 1 - blend.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sampler/KestrovaVultPlugin.h"

namespace
{
struct LatencyCase
{
    int rate;
    int latency;
};

class EngineLatency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P(EngineLatency, FollowsTheRate)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    engine->sample_rate = GetParam().rate;
    // Setting sample_rate does not update total_latency by itself; this call derives it.
    engine->compute_total_latency();
    EXPECT_EQ(engine->total_latency, GetParam().latency);
}

// The latency is 80 ms at each rate: 44100 * 0.08 = 3528 and 96000 * 0.08 = 7680.
INSTANTIATE_TEST_SUITE_P(Rates, EngineLatency,
                         ::testing::Values(LatencyCase { 44100, 3528 }, LatencyCase { 48000, 3840 },
                                           LatencyCase { 88200, 7056 }, LatencyCase { 96000, 7680 }));

TEST(Engine, ConstructionDefaults)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    EXPECT_EQ(engine->sample_rate, 44100);
    EXPECT_EQ(engine->total_latency, 3528);
    EXPECT_FLOAT_EQ(engine->blend.load(), 1.0f);
    EXPECT_EQ(engine->midi_out_enabled.load(), 0);
    EXPECT_EQ(engine->midi_note.load(), 60);
    EXPECT_EQ(engine->midi_channel.load(), 1);
    EXPECT_FALSE(static_cast<bool>(engine->triggerMarkCallback));
    EXPECT_FALSE(static_cast<bool>(engine->midiOutCallback));
    EXPECT_STREQ(engine->group_name[0], "1");
    EXPECT_STREQ(engine->group_name[15], "16");
    EXPECT_EQ(engine->sample_count, 0);
}

TEST(Engine, BlendZeroPassesTheStemDelayedAndLimited)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    engine->blend = 0.0f;
    const int latency = engine->total_latency;
    const int total = latency + 2000;
    std::vector<float> left((size_t) total), right((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        // Left peaks at 1.5 and shows the limit at full scale; right stays at 0.3 and must pass
        // unchanged.
        left[(size_t) i] = 1.5f * std::sin(0.01f * i);
        right[(size_t) i] = 0.3f * std::cos(0.02f * i);
    }
    // Copies, because processing in place overwrites the input.
    const auto inLeft = left;
    const auto inRight = right;
    float* channels[2] = { left.data(), right.data() };
    // Odd block sizes: the delay must not depend on the block split.
    for (int start = 0; start < total;)
    {
        // total is 3528 + 2000 = 5528: sixteen blocks of 333 frames and a last one of 200.
        const int n = std::min(333, total - start);
        float* block[2] = { channels[0] + start, channels[1] + start };
        engine->processReplacing(block, block, n);
        start += n;
    }
    // The dry path is one frame shorter than the reported latency: at 44100 Hz, output frame 3527
    // is input frame 0.
    const int delay = latency - 1;
    for (int i = delay; i < total; i += 7)
    {
        EXPECT_FLOAT_EQ(left[(size_t) i], std::clamp(inLeft[(size_t) (i - delay)], -1.0f, 1.0f)) << i;
        EXPECT_FLOAT_EQ(right[(size_t) i], inRight[(size_t) (i - delay)]) << i;
    }
    for (int i = 0; i < delay; i += 11)
        EXPECT_EQ(left[(size_t) i], 0.0f);
}

TEST(Engine, NonFiniteInputComesOutFinite)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    engine->blend = 0.0f;
    // 8192 frames outlast the delay of 3527, so the non-finite samples themselves reach the output
    // stage within this one call.
    std::vector<float> left(8192, std::nanf("")), right(8192, INFINITY);
    float* block[2] = { left.data(), right.data() };
    engine->processReplacing(block, block, 8192);
    for (int i = 0; i < 8192; ++i)
    {
        ASSERT_TRUE(std::isfinite(left[(size_t) i]));
        ASSERT_TRUE(std::isfinite(right[(size_t) i]));
    }
}

TEST(Engine, FailedLoadsReportFailure)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    EXPECT_FALSE(engine->load_preset("/nonexistent/preset.vek"));
    EXPECT_FALSE(engine->load_wav(""));
    EXPECT_FALSE(engine->load_file("/tmp/x.mp3"));
    EXPECT_TRUE(KestrovaVultPlugin::is_supported_extension("/a/B.VeK"));
    EXPECT_TRUE(KestrovaVultPlugin::is_supported_extension("x.Wav"));
    EXPECT_TRUE(KestrovaVultPlugin::is_supported_extension("x.AIFF"));
    EXPECT_TRUE(KestrovaVultPlugin::is_supported_extension("x.aif"));
    EXPECT_FALSE(KestrovaVultPlugin::is_supported_extension("x.mp3"));
    // Only the end of the whole path counts, not a dot in a folder name.
    EXPECT_FALSE(KestrovaVultPlugin::is_supported_extension("dir.wav/file"));
}
}

namespace
{
TEST(Engine, SensitivityMapsToTheLinearThreshold)
{
    // Slightly below the plain decibel value 10^(-60/20) = 0.001, and the tolerance is tight
    // enough to tell the two apart. From -96.3 downwards, and for NaN, the threshold is exactly 0.
    EXPECT_NEAR(KestrovaVultPlugin::threshold_for_sensitivity(-60.0f), 0.000985f, 2e-6f);
    EXPECT_FLOAT_EQ(KestrovaVultPlugin::threshold_for_sensitivity(0.0f), 1.0f);
    EXPECT_EQ(KestrovaVultPlugin::threshold_for_sensitivity(-96.3f), 0.0f);
    EXPECT_EQ(KestrovaVultPlugin::threshold_for_sensitivity(-120.0f), 0.0f);
    EXPECT_EQ(KestrovaVultPlugin::threshold_for_sensitivity(std::nanf("")), 0.0f);
}

TEST(Engine, BlendOutsideItsRangeIsLimited)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    // NaN compares false with both limits, so a plain range check would let it through into the
    // mix.
    engine->blend = std::nanf("");
    std::vector<float> left(8000, 0.5f), right(8000, 0.5f);
    float* block[2] = { left.data(), right.data() };
    engine->processReplacing(block, block, 8000);
    for (float v : left)
        ASSERT_TRUE(std::isfinite(v));
    engine->blend = -3.0f; // limited to 0: the delayed stem
    std::fill(left.begin(), left.end(), 0.5f);
    std::fill(right.begin(), right.end(), 0.5f);
    engine->processReplacing(block, block, 8000);
    // Frame 7999 lies past the delay, so it shows the refilled input of this second call.
    EXPECT_FLOAT_EQ(left[7999], 0.5f);
}
}

namespace
{
TEST(Engine, OneSharedBufferKeepsBothChannelsDry)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    engine->blend = 0.5f;
    std::vector<float> shared(12000);
    for (size_t i = 0; i < shared.size(); ++i)
        shared[i] = 0.4f * std::sin(0.01f * static_cast<float>(i));
    const auto input = shared;
    // In place on one buffer: what remains is channel 1's output, which must
    // come from the input, not from channel 0's output.
    float* channels[2] = { shared.data(), shared.data() };
    // With nothing loaded the replacement is silent and blend 0.5 leaves half the stem. Reading
    // channel 0's output instead would scale the stem twice, to 0.25.
    engine->processReplacing(channels, channels, static_cast<int>(shared.size()));
    const int delay = engine->total_latency - 1;
    for (size_t i = static_cast<size_t>(delay); i < shared.size(); i += 97)
        EXPECT_FLOAT_EQ(shared[i], 0.5f * input[i - static_cast<size_t>(delay)]);
}
}
