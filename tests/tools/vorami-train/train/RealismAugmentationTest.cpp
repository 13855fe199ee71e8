#include "train/RealismAugmentation.h"

#include "corpus/StemNames.h"
#include "models/common/ComputeThreadCount.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace drumtraining;

namespace
{
constexpr double rate = 44100.0;

torch::Tensor stereoTone(double hz, int64_t frames)
{
    const auto mono = torch::sin(torch::arange(frames, torch::kDouble) * (2.0 * M_PI * hz / rate)).to(torch::kFloat);
    return torch::stack({ mono, mono });
}

double levelDb(const torch::Tensor& x)
{
    return 10.0 * std::log10(x.pow(2).mean().item<double>());
}
}

TEST(RealismAugmentation, EqualiserTiltsAndBellsMoveTheRightBands)
{
    const auto low = stereoTone(125.0, 44100);   // three octaves under 1 kHz
    const auto high = stereoTone(8000.0, 44100); // three above
    // A tilt of +2 dB per octave: -6 dB at 125 Hz, +6 dB at 8 kHz.
    EXPECT_NEAR(levelDb(equalise(low, 2.0, {})) - levelDb(low), -6.0, 0.2);
    EXPECT_NEAR(levelDb(equalise(high, 2.0, {})) - levelDb(high), 6.0, 0.2);
    // A +6 dB bell at 1 kHz: full at its centre, nothing three octaves away.
    std::vector<double> bells(colourBandHz().size(), 0.0);
    bells[3] = 6.0;
    ASSERT_EQ(colourBandHz()[3], 1000.0);
    const auto centre = stereoTone(1000.0, 44100);
    EXPECT_NEAR(levelDb(equalise(centre, 0.0, bells)) - levelDb(centre), 6.0, 0.1);
    EXPECT_NEAR(levelDb(equalise(high, 0.0, bells)) - levelDb(high), 0.0, 0.1);
    EXPECT_TRUE(torch::allclose(equalise(centre, 0.0, {}), centre, 1e-4, 1e-5));
}

TEST(RealismAugmentation, RoomEchoIsTheImpulseResponseAndDecaysAtItsReverbTime)
{
    drumcorpus::CorpusRandom random(3);
    const auto room = syntheticRoom(random, 0.5, 44100);
    ASSERT_EQ(room.sizes(), (std::vector<int64_t> { 2, 44100 }));
    EXPECT_FALSE(torch::equal(room[0], room[1]));
    // -60 dB after 0.5 s: the 50 ms after 0.45 s sit far below the first 50 ms.
    const auto early = room.narrow(1, 1200, 2205);
    const auto late = room.narrow(1, 19845, 2205);
    EXPECT_LT(levelDb(late) - levelDb(early), -40.0);
    // A click through the room: the response itself, delayed; nothing before it.
    auto click = torch::zeros({ 2, 30000 });
    click.select(1, 1000).fill_(1.0f);
    const auto echo = roomEcho(click, room);
    EXPECT_TRUE(torch::allclose(echo.narrow(1, 1000, 29000), room.narrow(1, 0, 29000), 1e-4, 1e-5));
    EXPECT_LT(echo.narrow(1, 0, 1000).abs().max().item<float>(), 1e-5f);
}

TEST(RealismAugmentation, SaturationDynamicsAndPlacement)
{
    const auto tone = stereoTone(440.0, 8000) * 0.5f;
    // Saturation keeps the peak, squares the wave off (more energy), leaves silence.
    const auto driven = saturate(tone, 2.0);
    EXPECT_NEAR(driven.abs().max().item<float>(), 0.5f, 1e-3f);
    EXPECT_GT(levelDb(driven), levelDb(tone) + 1.0);
    EXPECT_TRUE(torch::equal(saturate(torch::zeros({ 2, 100 }), 2.0), torch::zeros({ 2, 100 })));

    // A loud hit then one 20 dB softer: an exponent of 1.5 makes the soft one
    // 10 dB softer still, 0.5 brings it 10 dB closer; the loud one stays.
    auto hits = torch::zeros({ 2, 44100 });
    hits.narrow(1, 1000, 4000).copy_(stereoTone(200.0, 4000));
    hits.narrow(1, 20000, 4000).copy_(stereoTone(200.0, 4000) * 0.1f);
    for (const auto& [exponent, changeDb] : std::vector<std::pair<double, double>> { { 1.5, -10.0 }, { 0.5, 10.0 } })
    {
        const auto shaped = reshapeDynamics(hits, exponent);
        EXPECT_NEAR(levelDb(shaped.narrow(1, 2000, 2000)) - levelDb(hits.narrow(1, 2000, 2000)), 0.0, 0.5) << exponent;
        EXPECT_NEAR(levelDb(shaped.narrow(1, 21000, 2000)) - levelDb(hits.narrow(1, 21000, 2000)), changeDb, 0.5)
            << exponent;
    }

    // Width 0 makes it mono, pan moves it to one side.
    auto wide = torch::stack({ tone[0], torch::zeros({ 8000 }) });
    const auto mono = place(wide, 0.0, 0.0);
    EXPECT_TRUE(torch::allclose(mono[0], mono[1]));
    const auto right = place(mono, 1.0, 0.25);
    EXPECT_NEAR(levelDb(right[1]) - levelDb(right[0]), 20.0 * std::log10(1.25 / 0.75), 0.01);
}

TEST(RealismAugmentation, ColouringKeepsEachStemItsOwnAndSilentStemsSilent)
{
    // One sounding stem among silent ones: after colouring (room included)
    // every other stem is still exactly silent, so nothing moves between
    // stems and the mixture of the coloured stems is their sum.
    for (int sounding : { drumcorpus::kick, drumcorpus::ride, drumcorpus::other })
    {
        auto stems = torch::zeros({ drumcorpus::stemCount, 2, 22050 });
        stems[sounding].copy_(stereoTone(300.0, 22050) * 0.3f);
        drumcorpus::CorpusRandom random((std::uint64_t) sounding + 10);
        const auto coloured = colourStems(stems, random);
        ASSERT_EQ(coloured.sizes(), stems.sizes());
        for (int s = 0; s < drumcorpus::stemCount; ++s)
            if (s != sounding)
            {
                EXPECT_EQ(coloured[s].abs().max().item<float>(), 0.0f) << s;
            }
        EXPECT_GT(coloured[sounding].abs().max().item<float>(), 0.01f);
        EXPECT_FALSE(torch::allclose(coloured[sounding], stems[sounding]));
        EXPECT_TRUE(torch::isfinite(coloured).all().item<bool>());
    }
}

// The colouring of an example is each stem's own chain of the public steps
// (dynamics, saturation, equaliser, room echo, placement) with the draws taken
// in that order: to the bit on one tensor thread, as the training workers run
// (on more, the library splits a product's values over its threads where the
// shapes lead it, and a split's last values round apart).
TEST(RealismAugmentation, ColouringIsEachStemsChainOfItsSteps)
{
    const ComputeThreadCount oneThread(1);
    int echoed = 0, silent = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed)
    {
        torch::manual_seed((int64_t) seed);
        auto stems = torch::randn({ drumcorpus::stemCount, 2, 44100 }) * 0.2f;
        // A silent stem, and one that is silent but for one sample.
        stems[(int64_t) (seed % drumcorpus::stemCount)].zero_();
        stems[(int64_t) ((seed + 3) % drumcorpus::stemCount)].zero_();
        stems[(int64_t) ((seed + 3) % drumcorpus::stemCount)][1][500] = 1e-9f;
        drumcorpus::CorpusRandom random(seed), drawn(seed);
        const auto coloured = colourStems(stems, random);

        const double rt60 = drawn.uniform(0.15, 1.0);
        const bool hasRoom = drawn.chance(0.7);
        const auto room = syntheticRoom(drawn, rt60, std::min<int64_t>((int64_t) (rt60 * 1.2 * rate), 44100));
        for (int s = 0; s < drumcorpus::stemCount; ++s)
        {
            const auto colour = drawStemColour(drawn, s);
            auto stem = saturate(reshapeDynamics(stems[s], colour.dynamics), colour.drive);
            stem = equalise(stem, colour.tiltDbPerOctave, colour.bandGainsDb);
            if (hasRoom && colour.roomSend > 0.0)
            {
                stem = stem + roomEcho(stem, room) * (float) colour.roomSend;
                ++echoed;
            }
            stem = place(stem, colour.width, colour.pan);
            if (stems[s].abs().max().item<float>() == 0.0f)
            {
                ++silent;
                EXPECT_EQ(coloured[s].abs().max().item<float>(), 0.0f) << "seed " << seed << ", stem " << s;
            }
            EXPECT_TRUE(torch::equal(coloured[s], stem)) << "seed " << seed << ", stem " << s;
        }
        // The next draw is the same: nothing more was drawn.
        EXPECT_EQ(random.next(), drawn.next()) << seed;
    }
    // The seeds reach the room and the silent stems.
    EXPECT_GT(echoed, 10);
    EXPECT_EQ(silent, 6);
}
