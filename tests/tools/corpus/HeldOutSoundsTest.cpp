/*
 * Checks how one recording is recognised in altered copies, and how kits lose the instruments that
 * play a recording of a held-out kit. hit makes sounds from a seed, so the same arguments stand
 * for the same recording, and panned and delayed derive changed copies from it. instrument and kit
 * wrap the audio into the structures dropHeldOutSounds works on. That call changes the vector of
 * kits in place and reports through a callback, so the test looks at both the kits that remain and
 * the lines collected.
 */
#include "corpus/HeldOutSounds.h"

#include "corpus/CorpusRandom.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace drumcorpus;

namespace
{
// A struck sound: noise and a tone under one decay.
StereoAudio hit(std::uint64_t seed, double hz, std::size_t frames = 22050)
{
    CorpusRandom random(seed);
    StereoAudio audio;
    audio.resize(frames);
    // One random value is drawn per frame, in order, and the length does not enter the formula.
    // hit(1, 180.0, 8000) is therefore the first 8000 frames of hit(1, 180.0).
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / 44100.0;
        const auto x = (float) (std::exp(-t / 0.12) * (random.normal() * 0.5 + std::sin(2.0 * M_PI * hz * t)));
        audio.left[i] = x;
        audio.right[i] = x;
    }
    return audio;
}

// Takes the audio by value and scales that copy, so the caller's sound stays as it was for the
// comparison.
StereoAudio panned(StereoAudio audio, float left, float right)
{
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        audio.left[i] *= left;
        audio.right[i] *= right;
    }
    return audio;
}

// The result is longer by the shift, so the tail of the sound is kept whole.
StereoAudio delayed(const StereoAudio& audio, std::size_t frames)
{
    StereoAudio out;
    out.resize(audio.frames() + frames);
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        out.left[i + frames] = audio.left[i];
        out.right[i + frames] = audio.right[i];
    }
    return out;
}

LoadedInstrument instrument(const std::string& name, int stem, std::vector<StereoAudio> layers)
{
    LoadedInstrument result;
    result.name = name;
    result.stem = stem;
    for (auto& audio : layers)
        result.layers.push_back({ std::move(audio) });
    return result;
}

// Files each instrument under the stem it carries, which must be a valid index into stems.
LoadedKit kit(const std::string& name, std::vector<LoadedInstrument> instruments)
{
    LoadedKit result;
    result.name = name;
    for (auto& i : instruments)
    {
        i.kitName = name;
        result.stems[(std::size_t) i.stem].push_back(std::move(i));
    }
    return result;
}
}

TEST(HeldOutSounds, OneRecordingIsKnownHoweverItIsPannedScaledOrShiftedAndOthersAreNot)
{
    const auto sound = hit(1, 180.0);
    StereoAudio silent;
    silent.resize(22050);
    const struct
    {
        const char* what;
        StereoAudio other;
        bool same;
    } cases[] = {
        { "itself", sound, true },
        { "quieter and panned", panned(sound, 0.05f, 0.3f), true },
        { "starting 20 frames later", delayed(sound, 20), true },
        { "cut short after its start", hit(1, 180.0, 8000), true },
        { "another take of the same drum", hit(2, 180.0), false },
        { "another drum", hit(1, 90.0), false },
        { "silence", silent, false },
    };
    for (const auto& c : cases)
    {
        // Both orders are checked because the answer must not depend on which sound is the
        // shorter, quieter or later one.
        EXPECT_EQ(sameRecording(sound, c.other), c.same) << c.what;
        EXPECT_EQ(sameRecording(c.other, sound), c.same) << c.what << ", the other way round";
    }
}

TEST(HeldOutSounds, InstrumentsPlayingAHeldOutRecordingLeaveTheKitsTrainedOn)
{
    // Bass Drum is Held's Kick at 0.4 of its level, Ride 2 shares one of its two layers with
    // Held's Ride, shifted by 7 frames, and Copy has nothing but Held's first ride layer. Snare is
    // the one instrument outside Held that shares nothing.
    std::vector<LoadedKit> kits;
    kits.push_back(kit("Held", { instrument("Kick", kick, { hit(1, 60.0) }),
                                 instrument("Ride", ride, { hit(2, 3000.0), hit(3, 3100.0) }) }));
    kits.push_back(kit("Trained", { instrument("Bass Drum", kick, { panned(hit(1, 60.0), 0.4f, 0.4f) }),
                                    instrument("Snare", snare, { hit(4, 200.0) }),
                                    // Only its loudest layer is the held-out one.
                                    instrument("Ride 2", ride, { hit(5, 2500.0), delayed(hit(3, 3100.0), 7) }) }));
    kits.push_back(kit("Copy", { instrument("Ride Cymbal", ride, { hit(2, 3000.0) }) }));
    std::vector<std::string> said;
    dropHeldOutSounds(kits, { "Held" }, [&](const std::string& line) { said.push_back(line); });

    ASSERT_EQ(kits.size(), 2u) << "a kit left with nothing is left out";
    EXPECT_EQ(kits[0].name, "Held");
    EXPECT_EQ(kits[0].stems[kick].size(), 1u);
    EXPECT_EQ(kits[0].stems[ride].size(), 1u);
    EXPECT_EQ(kits[1].name, "Trained");
    EXPECT_TRUE(kits[1].stems[kick].empty());
    EXPECT_TRUE(kits[1].stems[ride].empty());
    ASSERT_EQ(kits[1].stems[snare].size(), 1u);
    EXPECT_EQ(kits[1].stems[snare][0].name, "Snare");
    // One line for each kit that lost instruments, including Copy, which is itself gone from the
    // list.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("Trained: 2 instrument(s) left out"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("Bass Drum (Held | Kick)"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("Ride 2 (Held | Ride)"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("Copy: 1 instrument(s)"), std::string::npos) << said[1];

    // Nothing held out, nothing shared: every kit stays whole and nothing is said.
    auto untouched = kits;
    // The callback appends, so the lines of the first call must go before silence can be checked.
    said.clear();
    dropHeldOutSounds(untouched, {}, [&](const std::string& line) { said.push_back(line); });
    // Trained has just its snare left by now, and Held does not play it, so holding out Trained
    // takes nothing from Held.
    dropHeldOutSounds(untouched, { "Trained" }, [&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(untouched.size(), 2u);
    EXPECT_EQ(untouched[0].stems[ride].size(), 1u);
    EXPECT_TRUE(said.empty());
}
