/*
 * Tests the making of drum training examples, from the signal blocks (convolution, filters,
 * compression, colouring) up to whole examples drawn from kits. Most generator tests use
 * fixtureGenerator, which writes kits to a temporary folder, loads them and moves them into the
 * generator. An example follows from seed, step and index alone, so a loop over the index is a
 * repeatable sample, and many expectations are counts or medians over such a loop. The noise and
 * sine helpers supply input, while rmsDb, shareAbove, thirtyDbSeconds and slopeHz reduce a sound
 * to one number to compare.
 */
#include "FixtureSoundFont.h"
#include "common/FixtureKits.h"

#include "common/TestSandbox.h"
#include "corpus/Biquad.h"
#include "corpus/CompressorGain.h"
#include "corpus/ExampleGenerator.h"
#include "corpus/FftConvolution.h"
#include "corpus/Groove.h"
#include "corpus/StemColouring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using namespace drumcorpus;
namespace fs = std::filesystem;

namespace
{
const std::vector<std::string> fullKit { "Kick",    "Snare", "Closed HH", "Open HH", "Tom Hi",
                                         "Tom Low", "Ride",  "Crash",     "Cowbell" };

// Left and right are drawn in turn from one random stream, so the channels differ, and the same
// seed gives the same sound again. A test that needs a mono sound has to copy one channel over the
// other.
StereoAudio noise(std::size_t frames, std::uint64_t seed)
{
    CorpusRandom random(seed);
    StereoAudio audio;
    audio.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        audio.left[i] = (float) random.uniform(-1.0, 1.0);
        audio.right[i] = (float) random.uniform(-1.0, 1.0);
    }
    return audio;
}

StereoAudio sine(double hz, double amplitude, std::size_t frames)
{
    StereoAudio audio;
    audio.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        audio.left[i] = audio.right[i] = (float) (amplitude * std::sin(6.283185307179586 * hz * (double) i / 44100.0));
    return audio;
}

// Level over the half-open range [from, to), which must not be empty and must lie inside the
// vector. The 1e-30 turns digital silence into -300 dB instead of minus infinity, so the tests can
// treat anything under -200 dB as silent.
double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10(sum / (double) (to - from) + 1e-30);
}

// Three kits share the same instrument names and a fourth holds just hand percussion, so a test
// can tell by name when the odd kit was used.
ExampleGenerator fixtureGenerator(double synthShare, GeneratorOptions options = {})
{
    const auto root = testing_sandbox::makeTempFolder("generator-kits");
    std::vector<LoadedKit> kits;
    kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "KitA", fullKit, 1))));
    kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "KitB", fullKit, 2))));
    kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "KitC", fullKit, 3))));
    kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "Hands", { "Conga", "Clave" }, 4))));
    // These two fields are overwritten whatever the caller set, so a test can vary just the other
    // options. 22050 frames are half a second at 44.1 kHz, and the tests below that use this
    // helper rely on that length.
    options.cropFrames = 22050;
    options.synthShare = synthShare;
    return ExampleGenerator(std::move(kits), options);
}
}

TEST(FftConvolution, MatchesTheDirectSumOverTheFramesAsked)
{
    const auto signal = noise(3000, 1);
    auto response = noise(700, 2);
    const FftConvolution convolution(4096);
    // The range starts inside the 700-frame response, where the sum is still cut short by the
    // signal's beginning, and ends at frame 2500, inside the signal. The full result has 3000 +
    // 700 - 1 = 3699 frames and fits the 4096-point transform, so nothing wraps round onto the
    // start.
    const std::size_t first = 500, frames = 2000;
    const auto out = convolution.convolve(signal, convolution.responseSpectrum(response), first, frames);
    ASSERT_EQ(out.frames(), frames);
    double worst = 0.0;
    for (std::size_t n = first; n < first + frames; ++n)
    {
        double left = 0.0, right = 0.0;
        for (std::size_t k = 0; k < response.frames() && k <= n; ++k)
            if (n - k < signal.frames())
            {
                left += (double) signal.left[n - k] * response.left[k];
                right += (double) signal.right[n - k] * response.right[k];
            }
        // Output index 0 is frame `first` of the full convolution, hence the shift by `first`.
        worst = std::max({ worst, std::abs(left - out.left[n - first]), std::abs(right - out.right[n - first]) });
    }
    EXPECT_LT(worst, 1e-3); // sums of some 700 products of size 1
    // A signal of 5000 frames is longer than the 4096-point transform, and 3000 is not a power of
    // two; both must be refused, not cut or rounded.
    EXPECT_THROW(convolution.convolve(noise(5000, 3), convolution.responseSpectrum(response), 0, 10),
                 std::invalid_argument);
    EXPECT_THROW(FftConvolution(3000), std::invalid_argument);
}

TEST(Biquad, BellsAndShelvesGiveTheirGainWhereTheyActAndNoneFarAway)
{
    struct Case
    {
        Biquad::GainKind kind;
        // hz is where the filter acts, probeHz the tone sent through it. Probing far from hz shows
        // that the filter leaves the rest of the spectrum alone.
        double hz, gainDb, probeHz, expectedDb;
    };
    const Case cases[] = {
        { Biquad::bell, 1000.0, 9.0, 1000.0, 9.0 },      { Biquad::bell, 1000.0, -6.0, 1000.0, -6.0 },
        { Biquad::bell, 1000.0, 9.0, 15000.0, 0.0 },     { Biquad::lowShelf, 200.0, 6.0, 30.0, 6.0 },
        { Biquad::lowShelf, 200.0, 6.0, 8000.0, 0.0 },   { Biquad::highShelf, 5000.0, -8.0, 18000.0, -8.0 },
        { Biquad::highShelf, 5000.0, -8.0, 100.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        Biquad filter(c.kind, c.hz, c.kind == Biquad::bell ? 2.0 : 0.7071, c.gainDb);
        const auto in = sine(c.probeHz, 0.5, 44100);
        std::vector<float> out(in.frames());
        for (std::size_t i = 0; i < in.frames(); ++i)
            out[i] = (float) filter(in.left[i]);
        // Just the second half is measured, after the filter's start-up transient has died away.
        // Subtracting the input's level over the same frames cancels the tone's own amplitude.
        const double gain = rmsDb(out, 22050, 44100) - rmsDb(in.left, 22050, 44100);
        EXPECT_NEAR(gain, c.expectedDb, 0.5) << "kind " << c.kind << " at " << c.hz << " Hz, probed at " << c.probeHz;
    }
}

TEST(CompressorGain, AboveTheThresholdTheLevelRisesByOneOverTheRatio)
{
    // A sine of amplitude 1 has an RMS level of -3 dB: 12 dB over a -15 dB threshold.
    const auto loud = sine(440.0, 1.0, 44100);
    // The level is 12 dB over the threshold and a ratio of 4 leaves 3 dB of that, so the gain must
    // settle at 3 - 12 = -9 dB. The last value is read, when a second of steady tone has gone by.
    const auto gain = compressorGain(loud, { -15.0, 4.0, 0.002, 0.05 });
    EXPECT_NEAR(20.0 * std::log10(gain.back()), -9.0, 0.3);
    const auto quiet = sine(440.0, 0.05, 44100);
    // Amplitude 0.05 is -26 dB, so its RMS level is about -29 dB: 14 dB under the threshold, where
    // the gain must stay at 1.
    EXPECT_NEAR(compressorGain(quiet, { -15.0, 4.0, 0.002, 0.05 }).back(), 1.0f, 1e-4);
}

TEST(MixBus, OneGainFollowsTheMixtureAndScalesEveryStemAlike)
{
    // A loud kick every half second over a steady quiet hat: the bus ducks the
    // hat on every kick, though the hat alone never crosses the threshold.
    std::array<StereoAudio, stemCount> stems;
    for (auto& stem : stems)
        stem.resize(44100);
    for (std::size_t i = 0; i < 44100; ++i)
    {
        // The kick sounds for the first 4410 frames (0.1 s) of each half second, which leaves 0.4
        // s for the gain to recover.
        const std::size_t phase = i % 22050;
        stems[kick].left[i] = stems[kick].right[i] =
            phase < 4410 ? (float) (0.9 * std::sin(6.283185307179586 * 60.0 * (double) i / 44100.0)) : 0.0f;
        stems[hh].left[i] = (float) (0.02 * std::sin(6.283185307179586 * 7000.0 * (double) i / 44100.0));
        stems[hh].right[i] = stems[hh].left[i];
    }
    // compressMixBus changes the stems in place, so the input is copied first to compute the gain
    // from.
    const auto before = stems;
    compressMixBus(stems, { { -12.0, 8.0, 0.001, 0.05 } });
    for (std::size_t i = 0; i < 44100; i += 7)
    {
        // The gain is found by dividing output by input, so frames where either stem is close to
        // zero are skipped. Equal quotients at one frame mean that both stems got the same gain.
        if (std::abs(before[hh].left[i]) > 1e-3f && std::abs(before[kick].left[i]) > 1e-3f)
        {
            ASSERT_NEAR(stems[hh].left[i] / before[hh].left[i], stems[kick].left[i] / before[kick].left[i], 1e-4);
        }
    }
    // Frames 2205 to 4410 are the second half of the first kick, once the gain has come down. The
    // kick's RMS level is about -3.9 dB, 8.1 dB over the threshold; a ratio of 8 takes off some 7
    // dB, so the -6 dB limit leaves about 1 dB of margin.
    const double hatDuringKick = rmsDb(stems[hh].left, 2205, 4410) - rmsDb(before[hh].left, 2205, 4410);
    // This window opens 13590 frames (0.31 s) after the kick has ended, when the hat must be back
    // at its own level.
    const double hatBetweenKicks = rmsDb(stems[hh].left, 18000, 22000) - rmsDb(before[hh].left, 18000, 22000);
    EXPECT_LT(hatDuringKick, -6.0);
    EXPECT_GT(hatBetweenKicks, -0.5);
}

TEST(StemColouring, KickAndSnareStayCentredWhileTheOtherStemsArePlaced)
{
    // A centred mono hit: any side signal after colouring is a pan or a widening.
    StereoAudio hit = noise(4410, 11);
    hit.right = hit.left;
    // Side is half the difference of the channels and mid half their sum. Identical channels give
    // -300 dB, and a sound on one channel alone gives 0 dB.
    const auto sideToMidDb = [](const StereoAudio& audio) {
        double mid = 0.0, side = 0.0;
        for (std::size_t i = 0; i < audio.frames(); ++i)
        {
            mid += std::pow(0.5 * (audio.left[i] + audio.right[i]), 2.0);
            side += std::pow(0.5 * (audio.left[i] - audio.right[i]), 2.0);
        }
        return 10.0 * std::log10(side / mid + 1e-30);
    };
    CorpusRandom random(21);
    for (int stem = 0; stem < stemCount; ++stem)
    {
        double widest = -300.0;
        // A single draw may leave a stem near the centre, so the widest of forty is judged. For
        // kick and snare this means that no draw may leave the centre; for the others one wide
        // draw is enough.
        for (int draw = 0; draw < 40; ++draw)
        {
            auto coloured = hit;
            colourStem(coloured, drawStemColouring(random, stem));
            widest = std::max(widest, sideToMidDb(coloured));
        }
        if (stem == kick || stem == snare)
            EXPECT_LT(widest, -100.0) << stemNames()[(std::size_t) stem];
        else
            EXPECT_GT(widest, -20.0) << stemNames()[(std::size_t) stem];
    }
}

TEST(StemColouring, AStemLeavesAtThePowerItCameInWith)
{
    // Peaky hits (a drum) and a steady ring (a cymbal): compression takes
    // more off the first, which would leave cymbals louder against drums.
    StereoAudio hits = noise(44100, 12), ring = noise(44100, 13);
    for (std::size_t i = 0; i < hits.frames(); ++i)
    {
        // Cuts the first noise into hits a quarter second apart that fall by a factor e in 300
        // frames (7 ms), so the peaks stand far above the mean level. The second noise stays
        // steady.
        const auto decay = (float) std::exp(-(double) (i % 11025) / 300.0);
        hits.left[i] *= decay;
        hits.right[i] *= decay;
    }
    CorpusRandom random(5);
    int compressed = 0;
    for (int draw = 0; draw < 30; ++draw)
        for (int stem : { (int) kick, (int) ride })
        {
            const auto colouring = drawStemColouring(random, stem);
            // Counts the draws that compress, because without compression the power would hardly
            // depend on the input. At least 10 of the 60 draws must compress for the comparison to
            // mean something.
            compressed += colouring.compression.has_value();
            // Both inputs go through the same drawn colouring, so a difference between them comes
            // from their shape and not from the draw.
            for (const auto* input : { &hits, &ring })
            {
                auto coloured = *input;
                colourStem(coloured, colouring);
                double before = 0.0, after = 0.0;
                for (std::size_t i = 0; i < coloured.frames(); ++i)
                {
                    // Power is summed over both channels, since panning may move some of it from
                    // one to the other.
                    before += (double) input->left[i] * input->left[i] + (double) input->right[i] * input->right[i];
                    after +=
                        (double) coloured.left[i] * coloured.left[i] + (double) coloured.right[i] * coloured.right[i];
                }
                EXPECT_NEAR(10.0 * std::log10(after / before), 0.0, 0.01)
                    << "draw " << draw << (input == &hits ? ", hits" : ", ring");
            }
        }
    EXPECT_GE(compressed, 10);
}

TEST(ExampleGenerator, MostDrumStemsKeepTheExamplesKitAndSomeComeFromOthers)
{
    // The corpus keeps a groove's own kit for four drum stems in five;
    // examples that draw every stem's kit on its own would weigh the sources
    // unlike it.
    const auto generator = fixtureGenerator(0.0);
    double ownShare = 0.0;
    int mixed = 0;
    const int examples = 32;
    for (int index = 0; index < examples; ++index)
    {
        std::map<std::string, int> count;
        int sounding = 0;
        const auto kits = generator.example(4, 2, index).kits;
        // An empty kit name marks a stem with no sound in this example. The `other` stem is left
        // out because the rule under test is about the drum stems.
        for (int stem = 0; stem < stemCount; ++stem)
            if (stem != other && !kits[(std::size_t) stem].empty())
            {
                ++count[kits[(std::size_t) stem]];
                ++sounding;
            }
        ASSERT_GT(sounding, 0);
        int most = 0;
        for (const auto& [kit, n] : count)
            most = std::max(most, n);
        // Share of the sounding stems that come from the most used kit, averaged over the
        // examples: with six stems and five from one kit this example counts 5 / 6 = 0.83.
        ownShare += (double) most / sounding / examples;
        // The average alone would also pass if one kit supplied all stems each time, so examples
        // with two or more kits are counted as well; at least 8 of the 32 must mix.
        mixed += count.size() > 1;
    }
    EXPECT_GT(ownShare, 0.8);
    EXPECT_GE(mixed, examples / 4);
}

TEST(ExampleGenerator, ExamplesFollowSeedStepAndIndexAndTheMixtureIsExactlyTheStemsSum)
{
    const auto generator = fixtureGenerator(0.3);
    const auto a = generator.example(5, 10, 2);
    // A second call with the same three numbers must not depend on the calls before it: the
    // generator may carry no random state from one example to the next.
    const auto again = generator.example(5, 10, 2);
    for (int stem = 0; stem < stemCount; ++stem)
        EXPECT_EQ(a.stems[(std::size_t) stem].left, again.stems[(std::size_t) stem].left);
    // Index, step and seed are changed one at a time, so a number left out of the random seeding
    // shows up.
    EXPECT_NE(a.mixture.left, generator.example(5, 10, 3).mixture.left);
    EXPECT_NE(a.mixture.left, generator.example(5, 11, 2).mixture.left);
    EXPECT_NE(a.mixture.left, generator.example(6, 10, 2).mixture.left);

    std::set<std::string> kitsHeard;
    int mixedKits = 0;
    for (int index = 0; index < 16; ++index)
    {
        const auto example = generator.example(1, 0, index);
        ASSERT_EQ(example.mixture.frames(), 22050u);
        for (std::size_t f = 0; f < example.mixture.frames(); ++f)
        {
            // The sums are kept in float and run over the stems in array order, since the
            // comparison below is exact: a sum in double or in another order could round
            // differently.
            float left = 0.0f, right = 0.0f;
            for (const auto& stem : example.stems)
            {
                left += stem.left[f];
                right += stem.right[f];
            }
            ASSERT_EQ(left, example.mixture.left[f]) << "example " << index << " frame " << f;
            ASSERT_EQ(right, example.mixture.right[f]);
        }
        EXPECT_LE(peakOf(example.mixture), 1.0f);
        EXPECT_GT(peakOf(example.mixture), 0.0f);
        std::set<std::string> kits;
        for (const auto& kit : example.kits)
            if (!kit.empty())
                kits.insert(kit);
        kitsHeard.insert(kits.begin(), kits.end());
        // Counts examples whose stems come from three or more different sources, with synthesised
        // sounds counting as one source under the name synth.
        mixedKits += kits.size() >= 3;
    }
    EXPECT_GE(mixedKits, 4) << "stems should draw their kits on their own";
    // Across the 16 examples both the synthesised sounds and the small percussion kit have to turn
    // up at least once.
    EXPECT_TRUE(kitsHeard.count("synth"));
    EXPECT_TRUE(kitsHeard.count("Hands"));
}

TEST(ExampleGenerator, StemLevelsSpreadOverTheConfiguredRange)
{
    auto generator = fixtureGenerator(0.0);
    // Each sounding stem's level against the mixture: quiet hats are common.
    std::vector<double> hatLevels;
    for (int index = 0; index < 24; ++index)
    {
        const auto example = generator.example(3, 1, index);
        // A stem without hits reads -300 dB here and is skipped, or it would pass for an extremely
        // quiet hat and widen the spread.
        const double hat = rmsDb(example.stems[hh].left, 0, 22050);
        if (hat > -200.0 && peakOf(example.stems[hh]) > 0.0f)
            hatLevels.push_back(hat - rmsDb(example.mixture.left, 0, 22050));
    }
    ASSERT_GE(hatLevels.size(), 12u);
    std::sort(hatLevels.begin(), hatLevels.end());
    // One hat must lie more than 20 dB under its mixture, and the quietest and loudest must be
    // over 20 dB apart, so a constant low level would not pass.
    EXPECT_LT(hatLevels.front(), -20.0);
    EXPECT_GT(hatLevels.back() - hatLevels.front(), 20.0);
}

TEST(ExampleGenerator, StemsOutsideTheGainShareKeepTheirKitsBalance)
{
    const auto withGains = [](double minDb, double maxDb, double share) {
        GeneratorOptions options;
        options.minGainDb = minDb;
        options.maxGainDb = maxDb;
        options.gainShare = share;
        return fixtureGenerator(0.0, options);
    };
    // The reference draws a gain for every stem, but from a range of 0 to 0 dB, which changes
    // nothing. The second generator has a wide range and a share of 0, so no stem may use it.
    auto balanced = withGains(0.0, 0.0, 1.0);
    auto noneMoved = withGains(-30.0, 6.0, 0.0);
    auto someMoved = withGains(-30.0, 6.0, 0.3);
    int differing = 0;
    std::vector<double> hatLevels;
    for (int index = 0; index < 24; ++index)
    {
        // All three generators get the same seed, step and index, so their examples may differ in
        // the gains alone.
        const auto kept = balanced.example(3, 1, index);
        const auto none = noneMoved.example(3, 1, index);
        // Exact equality also shows that the gain range and share leave the other choices, such as
        // kits, hits and colouring, as they were.
        for (int stem = 0; stem < stemCount; ++stem)
            ASSERT_EQ(none.stems[(std::size_t) stem].left, kept.stems[(std::size_t) stem].left) << index;
        const auto some = someMoved.example(3, 1, index);
        differing += some.mixture.left != kept.mixture.left;
        if (peakOf(some.stems[hh]) > 0.0f)
            hatLevels.push_back(rmsDb(some.stems[hh].left, 0, 22050) - rmsDb(some.mixture.left, 0, 22050));
    }
    // About one stem in three moves, so most examples hold at least one.
    EXPECT_GE(differing, 12);
    // Some examples must stay untouched too: with five sounding stems that each move with a chance
    // of 0.3, none moves in 0.7^5, or 17%, of the examples, about 4 of the 24.
    EXPECT_LT(differing, 24);
    ASSERT_GE(hatLevels.size(), 12u);
    // The configured range reaches down to -30 dB, so among the moved hats at least one should end
    // up far under the mixture.
    EXPECT_LT(*std::min_element(hatLevels.begin(), hatLevels.end()), -20.0);
}

TEST(ExampleGenerator, AGainShareOutsideZeroToOneIsRefused)
{
    // NaN is in the list because it compares false with both limits: a check that just asks
    // whether the share is below 0 or above 1 would let it through.
    for (const double share : { -0.1, 1.5, std::nan("") })
    {
        GeneratorOptions options;
        options.gainShare = share;
        EXPECT_THROW(fixtureGenerator(0.0, options), std::invalid_argument) << share;
    }
}

// Share of a stem's energy above `hz` (two high-pass sections, both channels).
double shareAbove(const StereoAudio& audio, double hz)
{
    // Each channel needs two filters of its own, because a filter keeps state between samples. The
    // copies are made before the first sample, while that state is still fresh.
    Biquad left1(Biquad::highPass, hz, 0.7071), left2 = left1, right1 = left1, right2 = left1;
    double high = 0.0, total = 0.0;
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        const double l = left2(left1(audio.left[i])), r = right2(right1(audio.right[i]));
        high += l * l + r * r;
        total += (double) audio.left[i] * audio.left[i] + (double) audio.right[i] * audio.right[i];
    }
    // A silent sound gives 0 instead of 0 / 0, so callers leave silent stems out themselves;
    // otherwise those zeros would pull a median down.
    return total > 0.0 ? high / total : 0.0;
}

TEST(ExampleGenerator, SynthesisedCymbalsWeighAcrossTheSpectrumAsSampledOnesDo)
{
    // Sampled hats centre near 7 kHz and crashes near 4 kHz, with little
    // above 10 kHz; synthesised ones far brighter teach a brightness no kit
    // has.
    const auto generator = fixtureGenerator(1.0);
    std::vector<double> hats, crashes;
    for (int index = 0; index < 16; ++index)
    {
        const auto example = generator.example(8, 0, index);
        if (peakOf(example.stems[hh]) > 0.0f)
            hats.push_back(shareAbove(example.stems[hh], 10000.0));
        if (peakOf(example.stems[crash]) > 0.0f)
            crashes.push_back(shareAbove(example.stems[crash], 10000.0));
    }
    // A median over a few sounds says little, so a minimum number of sounding hats and crashes is
    // required before it is read.
    ASSERT_GE(hats.size(), 8u);
    ASSERT_GE(crashes.size(), 6u);
    std::sort(hats.begin(), hats.end());
    std::sort(crashes.begin(), crashes.end());
    // The median is used so that a few very bright draws are allowed, as long as half of the
    // sounds stay under the limit.
    EXPECT_LT(hats[hats.size() / 2], 0.3);
    EXPECT_LT(crashes[crashes.size() / 2], 0.04);
}

// Seconds from a sound's loudest stretch of 512 frames until one lies 30 dB under it.
double thirtyDbSeconds(const StereoAudio& audio)
{
    // Energy of both channels in stretches of 512 frames (11.6 ms); a shorter remainder at the end
    // is dropped.
    std::vector<double> energy;
    for (std::size_t start = 0; start + 512 <= audio.frames(); start += 512)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + 512; ++i)
            sum += (double) audio.left[i] * audio.left[i] + (double) audio.right[i] * audio.right[i];
        energy.push_back(sum);
    }
    const auto peak = std::max_element(energy.begin(), energy.end());
    // A factor of 1e-3 in energy is 30 dB. If no stretch falls that low, the result is the time
    // from the peak to the end, so a sound cut off early reads as at least that long. A wholly
    // silent sound reads as its full length.
    const auto below = std::find_if(peak, energy.end(), [&](double e) { return e < *peak * 1e-3; });
    return (double) (below - peak) * 512.0 / 44100.0;
}

TEST(ExampleGenerator, CymbalsDecayFromChokedToRingingOutWhileDrumsAreSometimesDamped)
{
    // One long ringing sound (30 dB down after 2.5 s) hit once on every
    // stem: over many examples a cymbal must come out choked as often as
    // ringing out, and at lengths between, though the kit brings it long.
    LoadedInstrument instrument;
    LoadedLayer layer;
    layer.audio = noise(4 * 44100, 3);
    for (std::size_t i = 0; i < layer.audio.frames(); ++i)
    {
        // 3.4539 is ln(1000) / 2, so after 2.5 s the amplitude has fallen by sqrt(1000), about
        // 31.6, which is 30 dB.
        const auto envelope = (float) std::exp(-3.4539 / 2.5 * (double) i / 44100.0);
        layer.audio.left[i] *= envelope;
        layer.audio.right[i] *= envelope;
    }
    instrument.layers.push_back(layer);
    Groove groove;
    groove.seconds = 4.0;
    groove.stemGain.fill(1.0f);
    for (int stem = 0; stem < stemCount; ++stem)
    {
        // The voices hold a pointer to the local instrument, so it must outlive this groove and
        // its copies; its layer is added before the pointer is taken.
        groove.voices[(std::size_t) stem].push_back({ &instrument, 0.0f, 1.0f });
        groove.hits.push_back({ stem, 0, 0, 0.0, 1.0f });
    }
    std::array<std::vector<double>, stemCount> decays;
    for (std::uint64_t seed = 0; seed < 60; ++seed)
    {
        // varyHits changes the hits in place, so each seed starts from a fresh copy of the plain
        // groove. Otherwise the changes of one round would be carried into the next.
        auto varied = groove;
        CorpusRandom random(seed);
        varyHits(random, varied);
        const auto rendered = renderGroove(varied);
        for (int stem = 0; stem < stemCount; ++stem)
            decays[(std::size_t) stem].push_back(thirtyDbSeconds(rendered.stems[(std::size_t) stem]));
    }
    // Counts the values in [from, to), so one at a shared border would fall into one group, not
    // two.
    const auto count = [](const std::vector<double>& v, double from, double to) {
        return std::count_if(v.begin(), v.end(), [&](double x) { return x >= from && x < to; });
    };
    for (int stem : { (int) hh, (int) ride, (int) crash })
    {
        const auto& d = decays[(std::size_t) stem];
        SCOPED_TRACE(stemNames()[(std::size_t) stem]);
        EXPECT_GE(count(d, 0.0, 0.2), 6) << "choked";
        EXPECT_GE(count(d, 0.3, 1.2), 6) << "between";
        // An unchanged hit takes about 2.5 s to fall 30 dB, so 1.8 s and more counts as left
        // ringing. The three groups have gaps between them, and values in the gaps count for none.
        EXPECT_GE(count(d, 1.8, 10.0), 15) << "ringing out as recorded";
    }
    // The limit of 2.2 s lies under the 2.5 s of an unchanged hit, so just shortened hits are
    // counted: at least 8 of 60 on each drum stem.
    for (int stem : { (int) kick, (int) snare, (int) toms })
        EXPECT_GE(count(decays[(std::size_t) stem], 0.0, 2.2), 8) << stemNames()[(std::size_t) stem];
}

TEST(ExampleGenerator, ExamplesHoldShortCymbalsThoughTheKitsRingLong)
{
    // Kits whose crash and ride ring 2.5 s to 30 dB down (3 dB lost in a
    // quarter second): examples must still hold cymbal hits 12 dB down a
    // quarter second after their peak, besides ones that ring on.
    StereoAudio ringing = noise(3 * 44100, 31);
    for (std::size_t i = 0; i < ringing.frames(); ++i)
    {
        const auto envelope = (float) std::exp(-3.4539 / 2.5 * (double) i / 44100.0);
        ringing.left[i] *= envelope;
        ringing.right[i] *= envelope;
    }
    const auto root = testing_sandbox::makeTempFolder("generator-ringing-kits");
    std::vector<LoadedKit> kits;
    for (unsigned k = 0; k < 2; ++k)
    {
        kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "Kit" + std::to_string(k), fullKit, 5 + k))));
        // The cymbal samples are replaced after loading and before the kits are moved into the
        // generator, so every ride and crash layer carries the same long ring.
        for (int stem : { (int) ride, (int) crash })
            for (auto& instrument : kits.back().stems[(std::size_t) stem])
                for (auto& layer : instrument.layers)
                    layer.audio = ringing;
    }
    GeneratorOptions options;
    // Two seconds leave room to measure: a hit is looked for in the first 66150 frames, and the
    // probe then reads up to 11025 + 512 frames further, at most to frame 77687 of 88200.
    options.cropFrames = 2 * 44100;
    options.synthShare = 0.0;
    const ExampleGenerator generator(std::move(kits), options);
    int gone = 0, ringingOn = 0;
    for (int index = 0; index < 40; ++index)
    {
        const auto example = generator.example(12, 0, index);
        for (int stem : { (int) ride, (int) crash })
        {
            const auto& audio = example.stems[(std::size_t) stem];
            if (peakOf(audio) <= 0.0f)
                continue;
            // The loudest 512 frames of the first 1.5 s, a hit rather than
            // a tail ringing in (6 dB over the frames before it), and the
            // level a quarter second on.
            std::size_t loudest = 1024;
            double loudestDb = -300.0;
            // The search starts at 1024 because the check after it reads the level 1024 frames
            // before the loudest stretch.
            for (std::size_t start = 1024; start + 512 <= 66150; start += 512)
            {
                const double db = rmsDb(audio.left, start, start + 512);
                if (db > loudestDb)
                {
                    loudestDb = db;
                    loudest = start;
                }
            }
            // The comparison skips the stretch directly before the loudest one, since a hit that
            // begins there would raise its level and hide the onset.
            if (loudestDb < rmsDb(audio.left, loudest - 1024, loudest - 512) + 6.0)
                continue;
            const std::size_t probe = loudest + 11025;
            const double fall = rmsDb(audio.left, probe, probe + 512) - loudestDb;
            // A cymbal left as recorded loses about 3 dB in this time and counts as ringing on.
            // Falls between 6 and 12 dB count for neither group, so the two stay clearly apart.
            gone += fall < -12.0;
            ringingOn += fall > -6.0;
        }
    }
    EXPECT_GE(gone, 4);
    EXPECT_GE(ringingOn, 4);
}

// The frequency of a sound's mean slope: sqrt(mean squared difference /
// mean square) is 2 sin(w / 2) for a sine of w radians per sample.
double slopeHz(const StereoAudio& audio)
{
    // Uses the left channel alone and needs a sound that is not silent, as the slope is divided by
    // the power.
    double power = 0.0, slope = 0.0;
    for (std::size_t i = 1; i < audio.frames(); ++i)
    {
        power += (double) audio.left[i] * audio.left[i];
        slope += std::pow((double) audio.left[i] - audio.left[i - 1], 2.0);
    }
    // The min keeps asin inside its domain. For white noise the mean squared difference is twice
    // the mean square, so the root is 1.414, the angle is a quarter turn per sample and the result
    // is 44100 / 4 = 11025 Hz.
    return 2.0 * std::asin(std::min(1.0, 0.5 * std::sqrt(slope / power))) * 44100.0 / 6.283185307179586;
}

TEST(StemColouring, CymbalsComeOutFromDarkToAsBrightAsRecorded)
{
    // White noise for a bright cymbal: across examples some must come out
    // dark as a dull or far-miked cymbal, while many keep their brightness.
    const auto bright = noise(22050, 17);
    CorpusRandom random(23);
    for (int stem : { (int) hh, (int) ride, (int) crash })
    {
        std::vector<double> brightness;
        for (int draw = 0; draw < 80; ++draw)
        {
            auto coloured = bright;
            colourStem(coloured, drawStemColouring(random, stem));
            brightness.push_back(slopeHz(coloured));
        }
        std::sort(brightness.begin(), brightness.end());
        SCOPED_TRACE(stemNames()[(std::size_t) stem]);
        // The list is sorted from dark to bright, so this asks that at least nine of the 80 draws
        // read under 3000 Hz.
        EXPECT_LT(brightness[8], 3000.0) << "tenth darkest";
        // White noise reads near 11025 Hz, so the limit is about 6600 Hz, and at least half of the
        // draws must stay above it.
        EXPECT_GT(brightness[40], 0.6 * slopeHz(bright)) << "median";
    }
}

TEST(ExampleGenerator, HeldOutAndReservedSourcesNeverReachIt)
{
    const auto root = testing_sandbox::makeTempFolder("generator-sources");
    SourceOptions sources; // the corpus tool's held-out list
    sources.kitsFolder = root / "kits";
    writeFixtureKit(sources.kitsFolder, "KitA", fullKit, 7);
    writeFixtureKit(sources.kitsFolder, "The Black Pearl 1.0", fullKit, 8);
    writeFixtureKit(sources.kitsFolder, "rumpf_kit_z01_h2", fullKit, 9);
    // A kit made of a held-out kit's recordings under other names is held out with it.
    writeFixtureKit(sources.kitsFolder, "Same Samples", { "Bass Drum", "Snare Drum", "Hat Closed" }, 8);
    sources.soundFonts = { writeFixtureSoundFont(root / "sf2", "Trained", 0).string(),
                           writeFixtureSoundFont(root / "sf2", "Black_Pearl_4_LV2", 1).string(),
                           writeFixtureSoundFont(root / "sf2", "sf_GMbank", 2).string() };
    // Emptied so that the sounds come from the fixtures written here alone.
    sources.sampleKits = {};
    GeneratorOptions options;
    options.cropFrames = 22050;
    std::vector<std::string> said;
    const auto generator =
        ExampleGenerator::fromSources(sources, options, [&](const std::string& line) { said.push_back(line); });
    // The generator's kit list does not hold the synthesised source, but examples name it, so it
    // is added by hand before the sets are compared.
    std::set<std::string> allowed { "synth" };
    for (const auto& kit : generator.kits())
        allowed.insert(kit.name);
    // The exact set shows both directions: the held-out kits and soundfonts are gone, the kit with
    // copied samples too, and the two training sources are still there.
    EXPECT_EQ(allowed, (std::set<std::string> { "synth", "KitA", "Trained/Standard" }));
    // The names in the examples are checked as well as the kit list, since it is the drawn sounds
    // that must not come from a held-out source.
    for (int index = 0; index < 12; ++index)
        for (const auto& kit : generator.example(2, 4, index).kits)
            EXPECT_TRUE(kit.empty() || allowed.count(kit)) << kit;
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("2 training kits"), std::string::npos) << said.back();
    // The renamed kit has three instruments and all three match held-out recordings, so nothing of
    // it is left.
    EXPECT_NE(said.front().find("Same Samples: 3 instrument(s) left out"), std::string::npos) << said.front();

    // Soundfonts kept for independent evaluation are refused, through a link too.
    const auto reserved = writeFixtureSoundFont(root / "reserved", "FluidR3_GM");
    // The link's own name is not a reserved one, so the file is recognised only if the link is
    // followed to its target.
    fs::create_symlink(reserved, root / "reserved" / "default-GM.sf2");
    for (const auto& file : { reserved, root / "reserved" / "default-GM.sf2" })
    {
        auto withReserved = sources;
        withReserved.soundFonts.push_back(file.string());
        try
        {
            ExampleGenerator::fromSources(withReserved, options, [](const std::string&) {});
            // ADD_FAILURE lets the loop go on to the second file, where FAIL would return from the
            // test at once.
            ADD_FAILURE() << file << " was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find("kept for independent evaluation"), std::string::npos) << e.what();
        }
    }
}

TEST(CorpusSources, ReservedSoundFontsAreKnownByName)
{
    // The name alone decides, with .sf2 and .sf3 alike; the folder plays no part in the answers
    // expected here.
    for (const auto* name : { "FluidR3_GM.sf2", "FluidR3_GS.sf2", "FluidR3Mono_GM.sf3", "MuseScore_General.sf3",
                              "MuseScore_General_Lite.sf3", "MuseScore_General_HQ.sf2" })
        EXPECT_TRUE(isReservedSoundFont(fs::path("/usr/share/sounds/sf3") / name)) << name;
    // Being held out from training is a different matter from being reserved: sf_GMbank is dropped
    // quietly from the sources in the test above, while a reserved font stops the loading with an
    // exception.
    for (const auto* name : { "TimGM6mb.sf2", "sf_GMbank.sf2", "Black_Pearl_4_LV2.sf2", "OPL-3_FM_128M.sf2" })
        EXPECT_FALSE(isReservedSoundFont(fs::path("/usr/share/sounds/sf2") / name)) << name;
}

TEST(ExampleGenerator, SilentAndBrokenSamplesAreLeftOutWithAMessage)
{
    LoadedKit kit;
    kit.name = "Broken";
    LoadedInstrument instrument;
    instrument.name = "Kick";
    LoadedLayer silent, broken, good;
    silent.audio.resize(100);
    broken.audio = noise(100, 1);
    // One NaN in one channel is enough for the whole layer to be dropped.
    broken.audio.left[50] = NAN;
    good.audio = noise(100, 2);
    instrument.layers = { silent, broken, good };
    kit.stems[kick].push_back(instrument);
    LoadedKit empty;
    empty.name = "Empty";
    LoadedInstrument hat;
    hat.name = "Hat";
    hat.layers = { silent };
    empty.stems[hh].push_back(hat);
    std::vector<LoadedKit> kits { kit, empty };
    std::vector<std::string> said;
    // The kits are filtered in place: unusable layers go first, then instruments without layers,
    // then kits without instruments.
    dropUnusableSounds(kits, [&](const std::string& line) { said.push_back(line); });
    ASSERT_EQ(kits.size(), 1u);
    ASSERT_EQ(kits[0].stems[kick].size(), 1u);
    EXPECT_EQ(kits[0].stems[kick][0].layers.size(), 1u);
    // One message for the two bad kick layers, one for the hat and one for the kit that is left
    // with nothing.
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], "Broken | Kick: 2 silent or broken sample(s) left out");
    EXPECT_EQ(said[2], "Empty: no instrument left on any stem; kit left out");
}

TEST(CorpusGroove, AHitsOwnPitchAndDampingChangeOnlyThatHit)
{
    LoadedInstrument instrument;
    instrument.name = "Crash";
    instrument.stem = crash;
    LoadedLayer layer;
    layer.audio = noise(22050, 9);
    instrument.layers.push_back(layer);
    Groove groove;
    groove.seconds = 1.0;
    groove.voices[crash].push_back({ &instrument, 0.0f, 1.0f });
    // Gains and peak level are set to fixed values so that the renders below differ just by the
    // field changed on the hit.
    groove.stemGain.fill(1.0f);
    groove.peakLevel = 0.5f;
    groove.hits.push_back({ crash, 0, 0, 0.0, 1.0f });
    const auto plain = renderGroove(groove).stems[crash];
    // Damping is a rate per second in the exponent: 20 x 0.5 s = 10, and e^-10 is -87 dB. Each
    // setting is put back to 0 before the next one is tried, so the effects do not add up.
    groove.hits[0].damping = 20.0f; // 87 dB down after the sample's 0.5 s
    const auto damped = renderGroove(groove).stems[crash];
    groove.hits[0].damping = 0.0f;
    groove.hits[0].choke = 0.2f; // grabbed: silent 10 ms later
    const auto grabbed = renderGroove(groove).stems[crash];
    groove.hits[0].choke = 0.0f;
    groove.hits[0].pitch = 2.0f;
    const auto raised = renderGroove(groove).stems[crash];
    // Peak-normalised renders: compare the tail against the start.
    const double plainFall = rmsDb(plain.left, 17000, 22000) - rmsDb(plain.left, 0, 2000);
    // The late window opens 0.39 s into the hit, where the damping alone has taken off some 67 dB,
    // far more than the 30 dB asked for.
    const double dampedFall = rmsDb(damped.left, 17000, 22000) - rmsDb(damped.left, 0, 2000);
    EXPECT_NEAR(plainFall, 0.0, 1.5);
    EXPECT_LT(dampedFall, -30.0);
    EXPECT_LT(rmsDb(raised.left, 11100, 22050), -200.0); // twice as fast: over after 0.25 s
    // The grab at 0.2 s is frame 8820 and its 10 ms fade takes 441 more, so the sound is over by
    // frame 9261, before the window opens.
    EXPECT_LT(rmsDb(grabbed.left, 9300, 22050), -200.0);
    // Until the grab it is the plain hit (both peak-normalised).
    const float ratio = grabbed.left[100] / plain.left[100];
    // The check stops at 8800, just ahead of the grab at frame 8820. The two renders may be scaled
    // by different peaks, so they are compared through the ratio found at frame 100.
    for (std::size_t i = 0; i < 8800; i += 13)
        ASSERT_NEAR(grabbed.left[i], ratio * plain.left[i], 1e-5f) << i;
    // Shows that the faster hit does sound during its 0.25 s; a wholly silent render would pass
    // the check for an early end.
    EXPECT_GT(rmsDb(raised.left, 0, 11000), -20.0);
}
