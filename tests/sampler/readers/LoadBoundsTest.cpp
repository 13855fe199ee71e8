// What a load may cost: file and engine rates, the longest sample and a
// preset's frame budget. Refused files leave nothing to swap in.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/SamplerFixtures.h"
#include "sampler/FileRateBounds.h"
#include "sampler/PresetStaging.h"

using namespace sampler_fixtures;

namespace
{
std::vector<float> tone(size_t values)
{
    std::vector<float> v(values);
    for (size_t i = 0; i < values; ++i)
        v[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    return v;
}

using Stage = std::function<bool(int fileRate, size_t frames, int engineRate)>;

template <typename Spec>
bool stageSample(Bytes (*make)(const Spec&), bool (*stage)(const uint8_t*, size_t, int, StagedPreset&), int fileRate,
                 size_t frames, int engineRate)
{
    Spec spec;
    spec.rate = fileRate;
    spec.values = tone(frames);
    const Bytes b = make(spec);
    StagedPreset staged;
    return stage(b.data(), b.size(), engineRate, staged);
}

bool stageWav(int fileRate, size_t frames, int engineRate)
{
    return stageSample(make_wav, stage_wav_sample, fileRate, frames, engineRate);
}

bool stageAiff(int fileRate, size_t frames, int engineRate)
{
    return stageSample(make_aiff, stage_aiff_sample, fileRate, frames, engineRate);
}

bool stageVek(int fileRate, size_t frames, int engineRate)
{
    PresetSpec spec;
    SampleSpec s;
    s.rate = fileRate;
    s.values = tone(frames);
    spec.samples = { s };
    const Bytes b = make_vek(spec);
    StagedPreset staged;
    return stage_vek_preset(b.data(), b.size(), engineRate, staged);
}

struct Reader
{
    const char* name;
    Stage stage;
};

const Reader readers[] = { { "wav", stageWav }, { "aiff", stageAiff }, { "vek", stageVek } };
}

TEST(LoadBounds, FileRatesOutsideEightTo384KilohertzAreRefused)
{
    const struct
    {
        int rate;
        bool accepted;
    } cases[] = { { 30, false },   { 68, false },    { 7999, false },   { 8000, true },
                  { 44100, true }, { 384000, true }, { 384001, false }, { 1000000, false } };
    for (const auto& reader : readers)
        for (const auto& c : cases)
            EXPECT_EQ(reader.stage(c.rate, 200, 44100), c.accepted) << reader.name << " at " << c.rate << " Hz";
}

TEST(LoadBounds, EngineRatesOutsideTheSameRangeAreRefused)
{
    for (const auto& reader : readers)
        for (const int engineRate : { 0, 100, 7999, 384001 })
            EXPECT_FALSE(reader.stage(44100, 200, engineRate)) << reader.name << " for " << engineRate << " Hz";
}

// The worst single sample a load accepts converts to max_sample_seconds at
// the engine rate; one frame more is refused before anything is converted.
TEST(LoadBounds, TheLongestSampleIsThirtySecondsAtTheEngineRate)
{
    EXPECT_EQ(max_sample_frames(44100), 30 * 44100);
    const size_t longest = 30 * 8000; // converts to exactly 30 s at 44.1 kHz
    ASSERT_EQ(converted_length(longest, 8000, 44100), max_sample_frames(44100));
    EXPECT_GT(converted_length(longest + 1, 8000, 44100), max_sample_frames(44100));

    WavSpec w;
    w.rate = 8000;
    w.values = tone(longest);
    Bytes b = make_wav(w);
    StagedPreset staged;
    ASSERT_TRUE(stage_wav_sample(b.data(), b.size(), 44100, staged));
    EXPECT_EQ(staged.tables->sample_length[1], 2 * max_sample_frames(44100));

    w.values = tone(longest + 1);
    b = make_wav(w);
    StagedPreset over;
    EXPECT_FALSE(stage_wav_sample(b.data(), b.size(), 44100, over));

    // Unconverted samples have the same limit.
    w.rate = 8000;
    w.values = tone(longest + 1);
    b = make_wav(w);
    StagedPreset unconverted;
    EXPECT_FALSE(stage_wav_sample(b.data(), b.size(), 8000, unconverted));
}

TEST(LoadBounds, APresetStopsAtItsFrameBudget)
{
    StagingBudget budget;
    EXPECT_TRUE(budget.take(max_preset_frames - 10, 10));
    EXPECT_TRUE(budget.take(10, max_preset_frames - 10));
    EXPECT_FALSE(budget.take(1, 0));
    EXPECT_FALSE(budget.take(0, 1));
    EXPECT_EQ(budget.frames_read, max_preset_frames);
    EXPECT_EQ(budget.frames_converted, max_preset_frames);

    // Every sample of a preset counts against one budget: the second of two
    // samples that each fit alone is refused when the budget is nearly spent.
    PresetSpec spec;
    SampleSpec s;
    s.values = tone(1000);
    spec.samples = { s, s };
    const Bytes b = make_vek(spec);
    StagedPreset fits;
    fits.budget.frames_read = max_preset_frames - 2000;
    EXPECT_TRUE(stage_vek_preset(b.data(), b.size(), 44100, fits));
    StagedPreset over;
    over.budget.frames_read = max_preset_frames - 1999;
    EXPECT_FALSE(stage_vek_preset(b.data(), b.size(), 44100, over));
}
