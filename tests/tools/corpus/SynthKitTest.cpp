/*
 * Judges synthesised drum kits by measuring their audio, with no stored recordings to compare
 * against. Three measures carry the tests: the centroid tells where a sound's energy lies in
 * frequency, the RMS how loud it is, and the ring time how long it lasts. The parameterised tests
 * must hold for both cymbal designs, while the plain tests about sampled-like cymbals gather
 * figures over several kit indexes and bound their medians, tails or levels. Many checks take the
 * first or last instrument or layer of a stem, so they lean on the order that the first
 * parameterised test verifies.
 */
#include "corpus/StemNames.h"
#include "corpus/SynthKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <tuple>
#include <vector>

using namespace drumcorpus;

namespace
{
// Fixed, so that each run measures the same kits and a failed bound can be reproduced.
constexpr std::uint64_t seed = 11;

// Power-weighted mean frequency of a whole sound (one channel): where its
// energy lies.
double spectralCentroid(const std::vector<float>& samples)
{
    // The radix-2 transform needs a power-of-two length, so the sound is zero-padded to the next
    // one: 5 samples give 8 bins. Padding only samples the same spectrum more finely and leaves
    // the centroid's meaning alone. An empty sound gives size 1 and ends at the 0.0 return.
    std::size_t size = 1;
    while (size < samples.size())
        size <<= 1;
    std::vector<std::complex<double>> bins(size);
    for (std::size_t n = 0; n < samples.size(); ++n)
        bins[n] = samples[n];
    // Iterative radix-2 FFT.
    for (std::size_t i = 1, j = 0; i < size; ++i)
    {
        // Here j counts in bit-reversed order: the loop carries from the top bit downwards instead
        // of from the bottom up. With size 8, i = 1, 2, 3, 4 gives j = 4, 2, 6, 1.
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair comes up twice, once from either side, so swapping only when i < j keeps the
        // second visit from undoing the first. With size 8, bins 1 and 4 are swapped at i = 1 and
        // left alone at i = 4.
        if (i < j)
            std::swap(bins[i], bins[j]);
    }
    for (std::size_t length = 2; length <= size; length <<= 1)
    {
        // The rotation between neighbouring bins of a block. The powers of it are built up by
        // repeated multiplication in w, which is one reason to work in double: rounding errors
        // accumulate over the long blocks.
        const auto step = std::polar(1.0, -2.0 * 3.141592653589793 / (double) length);
        for (std::size_t start = 0; start < size; start += length)
        {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < length / 2; ++k, w *= step)
            {
                // Both inputs are copied out before either bin is written, since the sum
                // overwrites the first one in place.
                const auto a = bins[start + k], b = bins[start + k + length / 2] * w;
                bins[start + k] = a + b;
                bins[start + k + length / 2] = a - b;
            }
        }
    }
    double weighted = 0.0, total = 0.0;
    // Bin 0 is left out because a constant offset is no pitch, and the upper half because it
    // mirrors the lower one for real input. Bin k stands for k * corpusSampleRate / size Hz.
    for (std::size_t k = 1; k < size / 2; ++k)
    {
        const double power = std::norm(bins[k]);
        weighted += power * (double) k * corpusSampleRate / (double) size;
        total += power;
    }
    // Silence has no power to weight by, so it reports 0 Hz instead of dividing zero by zero.
    return total > 0.0 ? weighted / total : 0.0;
}

double rms(const StereoAudio& audio)
{
    // Squares of both channels go into one double, hence the factor 2 in the divisor. The floor of
    // one frame turns an empty sound into 0.0 rather than NaN.
    double sum = 0.0;
    for (std::size_t n = 0; n < audio.frames(); ++n)
        sum += audio.left[n] * audio.left[n] + audio.right[n] * audio.right[n];
    return std::sqrt(sum / (2.0 * (double) std::max<std::size_t>(1, audio.frames())));
}

// Seconds until the sound last reaches 1 % of its peak.
double ringSeconds(const StereoAudio& audio)
{
    float peak = 0.0f;
    for (float x : audio.left)
        peak = std::max(peak, std::abs(x));
    // Only the left channel is measured, and the threshold is relative to that channel's own peak,
    // so a quiet layer is not called short merely for being quiet. The scan runs to the end
    // because a decaying sound can dip below the threshold and rise above it again.
    std::size_t last = 0;
    for (std::size_t n = 0; n < audio.frames(); ++n)
        if (std::abs(audio.left[n]) >= 0.01f * peak)
            last = n;
    return (double) last / corpusSampleRate;
}

// Mean centroid of the hardest layers of a stem's instruments.
double stemCentroid(const LoadedKit& kit, int stem)
{
    // The stem must hold at least one instrument with at least one layer: the mean divides by the
    // instrument count and back() needs an element. Layers run from soft to hard, which makes the
    // last one the hardest.
    double sum = 0.0;
    for (const auto& instrument : kit.stems[(std::size_t) stem])
        sum += spectralCentroid(instrument.layers.back().audio.left);
    return sum / (double) kit.stems[(std::size_t) stem].size();
}
}

TEST(SynthKit, IsAPureFunctionOfSeedAndIndex)
{
    const auto kit = synthKit(seed, 3);
    // The index is padded to three digits in the name, so 3 becomes 003 and 42 becomes 042.
    EXPECT_EQ(kit.name, "synth/003");
    EXPECT_EQ(synthKit(seed, 42).name, "synth/042");

    // Strings every layer of the kit into one vector, left channel then right, so that comparing
    // two kits becomes one exact comparison of floats. A difference in a single sample or in any
    // length shows.
    auto samplesOf = [](const LoadedKit& k) {
        std::vector<float> all;
        for (const auto& instruments : k.stems)
            for (const auto& instrument : instruments)
                for (const auto& layer : instrument.layers)
                {
                    all.insert(all.end(), layer.audio.left.begin(), layer.audio.left.end());
                    all.insert(all.end(), layer.audio.right.begin(), layer.audio.right.end());
                }
        return all;
    };
    const auto samples = samplesOf(kit);
    EXPECT_EQ(samplesOf(synthKit(seed, 3)), samples);
    // Index and seed are changed one at a time, so a generator that ignored either of them would
    // be caught.
    EXPECT_NE(samplesOf(synthKit(seed, 4)), samples);
    EXPECT_NE(samplesOf(synthKit(seed + 1, 3)), samples);
}

// Every kit index with both cymbal designs: the rest of the kit is the same.
class SynthKitIndex : public testing::TestWithParam<std::tuple<int, SynthCymbals>>
{
protected:
    // The tuple order, index first and cymbal design second, has to match the order of the
    // generators in the Combine call below.
    static LoadedKit kitOf(const ParamType& param) { return synthKit(seed, std::get<0>(param), std::get<1>(param)); }
};

TEST_P(SynthKitIndex, EveryStemHasInstrumentsWithThreeSoundingLayers)
{
    const auto kit = kitOf(GetParam());
    EXPECT_TRUE(kit.isDrumKit());
    for (int stem = 0; stem < stemCount; ++stem)
    {
        const auto& instruments = kit.stems[(std::size_t) stem];
        // Fatal, because the name checks at the end call front() and back() on the hat list, which
        // needs an element.
        ASSERT_FALSE(instruments.empty()) << stemNames()[(std::size_t) stem];
        for (const auto& instrument : instruments)
        {
            SCOPED_TRACE(instrument.name);
            EXPECT_EQ(instrument.stem, stem);
            EXPECT_EQ(instrument.kitName, kit.name);
            ASSERT_EQ(instrument.layers.size(), 3u);
            EXPECT_EQ(instrument.layers.front().minVelocity, 0.0f);
            EXPECT_EQ(instrument.layers.back().maxVelocity, 1.0f);
            float instrumentPeak = 0.0f;
            for (std::size_t i = 0; i < instrument.layers.size(); ++i)
            {
                const auto& layer = instrument.layers[i];
                if (i > 0)
                {
                    // Together with the checks on the first minimum and the last maximum, this
                    // makes the three layers cover velocities 0 to 1 without a gap or an overlap.
                    EXPECT_EQ(layer.minVelocity, instrument.layers[i - 1].maxVelocity);
                }
                const auto& audio = layer.audio;
                ASSERT_GT(audio.frames(), 0u);
                ASSERT_EQ(audio.right.size(), audio.frames());
                EXPECT_LE((double) audio.frames(), maxSampleSeconds(stem) * corpusSampleRate);
                float peak = 0.0f;
                bool finite = true;
                for (const auto* channel : { &audio.left, &audio.right })
                    for (float x : *channel)
                    {
                        // Tracked apart from the peak because std::max keeps its first argument
                        // when the second is NaN, so a NaN sample would slip past the peak checks.
                        finite = finite && std::isfinite(x);
                        peak = std::max(peak, std::abs(x));
                    }
                EXPECT_TRUE(finite);
                EXPECT_LE(peak, 1.0f);
                EXPECT_GT(peak, 0.01f) << "layer " << i;
                // Collected over all layers and both channels, since only the loudest layer has to
                // reach 0.9. The softer ones just need to be above 0.01, and normalising each
                // layer by itself would lose the steps between them.
                instrumentPeak = std::max(instrumentPeak, peak);
            }
            // Peak-normalised per instrument, like a sampled kit's loudest hit.
            EXPECT_NEAR(instrumentPeak, 0.9f, 1e-3f);
        }
    }
    // The groove composer plays the first hat as the closed one, the last as open.
    EXPECT_EQ(kit.stems[hh].front().name, "hihat closed");
    EXPECT_EQ(kit.stems[hh].back().name, "hihat open");
}

TEST_P(SynthKitIndex, SoundsLandWhereTheyBelongInFrequencyAndLength)
{
    const auto kit = kitOf(GetParam());
    const double kickCentroid = stemCentroid(kit, kick), tomCentroid = stemCentroid(kit, toms);
    // The snare is represented by its first instrument alone, whereas kick, toms and hats use the
    // mean over all their instruments.
    const double snareCentroid = spectralCentroid(kit.stems[snare][0].layers.back().audio.left);
    const double hatCentroid = stemCentroid(kit, hh);
    EXPECT_LT(kickCentroid, tomCentroid);
    EXPECT_LT(tomCentroid, snareCentroid);
    EXPECT_LT(snareCentroid, hatCentroid);
    EXPECT_GT(hatCentroid, 4000.0);

    // Toms run from high to low.
    const auto& tomList = kit.stems[toms];
    for (std::size_t i = 1; i < tomList.size(); ++i)
        EXPECT_GT(spectralCentroid(tomList[i - 1].layers.back().audio.left),
                  spectralCentroid(tomList[i].layers.back().audio.left))
            << tomList[i].name;

    // The hardest closed hat is the yardstick for the lengths: the first ride, the first crash and
    // the open hat must each outlast it.
    const double closedHat = ringSeconds(kit.stems[hh].front().layers.back().audio);
    EXPECT_GT(ringSeconds(kit.stems[ride].front().layers.back().audio), closedHat);
    EXPECT_GT(ringSeconds(kit.stems[crash].front().layers.back().audio), closedHat);
    EXPECT_GT(ringSeconds(kit.stems[hh].back().layers.back().audio), closedHat);
}

TEST_P(SynthKitIndex, SofterLayersAreQuieterShorterAndDarker)
{
    const auto kit = kitOf(GetParam());
    for (const auto& instruments : kit.stems)
        for (const auto& instrument : instruments)
            for (std::size_t i = 1; i < instrument.layers.size(); ++i)
            {
                const auto& softer = instrument.layers[i - 1].audio;
                const auto& harder = instrument.layers[i].audio;
                // The factor asks for a clear step of about 2 dB between neighbouring layers, as
                // 20 * log10(0.8) is -1.9. A plain less-than would accept a difference nobody
                // hears.
                EXPECT_LT(rms(softer), 0.8 * rms(harder)) << instrument.name << " layer " << i;
                EXPECT_LT(ringSeconds(softer), ringSeconds(harder)) << instrument.name << " layer " << i;
                // Darker where a low-pass shows: noise and metal, not the
                // low fundamental of a drum head.
                const double bright = spectralCentroid(harder.left);
                if (bright > 1000.0)
                {
                    EXPECT_LT(spectralCentroid(softer.left), bright) << instrument.name << " layer " << i;
                }
            }
}

// Twelve indexes times two designs run each parameterised test 24 times.
INSTANTIATE_TEST_SUITE_P(Kits, SynthKitIndex,
                         testing::Combine(testing::Range(0, 12),
                                          testing::Values(SynthCymbals::bright, SynthCymbals::likeSampledKits)));

TEST(SynthKit, CymbalsLikeSampledKitsCentreAndRingAsSampledOnesDo)
{
    // Medians over a dozen kits of the hardest layers; sampled kits' hats
    // centre at 7-8 kHz, rides at 5-6 kHz, crashes at 4-5 kHz, and their
    // rides and crashes ring well over a second.
    std::vector<double> hats, rides, crashes, rideRing, crashRing;
    for (int index = 0; index < 12; ++index)
    {
        const auto kit = synthKit(seed, index, SynthCymbals::likeSampledKits);
        // Every hat and every crash adds a value, but only the first ride of each kit does, so the
        // lists can differ in length.
        for (const auto& instrument : kit.stems[hh])
            hats.push_back(spectralCentroid(instrument.layers.back().audio.left));
        const auto& rideSound = kit.stems[ride].front().layers.back().audio;
        rides.push_back(spectralCentroid(rideSound.left));
        rideRing.push_back(ringSeconds(rideSound));
        for (const auto& instrument : kit.stems[crash])
        {
            crashes.push_back(spectralCentroid(instrument.layers.back().audio.left));
            crashRing.push_back(ringSeconds(instrument.layers.back().audio));
        }
    }
    // Takes the list by value, so sorting leaves the caller's order alone. With an even count it
    // picks the upper middle value: index 6, the seventh smallest, of 12 rides.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    EXPECT_GT(median(hats), 5000.0);
    EXPECT_LT(median(hats), 10000.0);
    EXPECT_GT(median(rides), 4500.0);
    EXPECT_LT(median(rides), 8000.0);
    EXPECT_GT(median(crashes), 3000.0);
    EXPECT_LT(median(crashes), 6000.0);
    EXPECT_GT(median(rideRing), 1.5);
    EXPECT_GT(median(crashRing), 1.2);
}

TEST(SynthKit, CymbalsLikeSampledKitsSitUnderTheDrumsAsSampledKitsPutThem)
{
    // Every synthesised sound peaks alike; sampled kits put their hats,
    // rides and crashes a few dB under the kick and snare.
    auto loudest = [](const LoadedInstrument& instrument) {
        float peak = 0.0f;
        for (const auto& layer : instrument.layers)
            for (float x : layer.audio.left)
                peak = std::max(peak, std::abs(x) * layer.gain);
        return 20.0 * std::log10((double) (peak * instrument.level));
    };
    for (int index = 0; index < 4; ++index)
    {
        const auto kit = synthKit(seed, index, SynthCymbals::likeSampledKits);
        // The kick is the reference, so the bounds below are differences in dB and do not depend
        // on the kit's overall level.
        const double drums = loudest(kit.stems[kick].front());
        EXPECT_NEAR(loudest(kit.stems[snare].front()), drums, 0.5);
        EXPECT_LT(loudest(kit.stems[hh].front()), drums - 3.0);
        EXPECT_LT(loudest(kit.stems[ride].front()), drums - 5.0);
        // The crash is held from both sides, between 1 and 3 dB under the kick; hat and ride only
        // have an upper bound.
        EXPECT_LT(loudest(kit.stems[crash].front()), drums - 1.0);
        EXPECT_GT(loudest(kit.stems[crash].front()), drums - 3.0);
    }
}

TEST(SynthKit, CymbalsLikeSampledKitsHoldDarkAndShortOnesToo)
{
    // Over twenty kits the hardest layers of the rides and crashes must
    // reach dull and short metal as well as the bright ringing kind.
    std::vector<double> rides, crashes, crashRing;
    for (int index = 0; index < 20; ++index)
    {
        const auto kit = synthKit(seed, index, SynthCymbals::likeSampledKits);
        rides.push_back(spectralCentroid(kit.stems[ride].front().layers.back().audio.left));
        for (const auto& instrument : kit.stems[crash])
        {
            crashes.push_back(spectralCentroid(instrument.layers.back().audio.left));
            crashRing.push_back(ringSeconds(instrument.layers.back().audio));
        }
    }
    // The two lambdas below just index into the list, so they give percentiles only after this
    // sort.
    for (auto* values : { &rides, &crashes, &crashRing })
        std::sort(values->begin(), values->end());
    const auto tenth = [](const std::vector<double>& v) { return v[v.size() / 10]; };
    // Multiplying before dividing matters in integers, where 9 / 10 would be 0. With 20 rides this
    // reads index 18, the second largest, and the tenth percentile reads index 2, the third
    // smallest.
    const auto ninetieth = [](const std::vector<double>& v) { return v[v.size() * 9 / 10]; };
    // Each pair of bounds checks both tails, so a generator that made every cymbal alike would
    // fail one side even with a plausible average.
    EXPECT_LT(tenth(rides), 4200.0);
    EXPECT_GT(ninetieth(rides), 5500.0);
    EXPECT_LT(tenth(crashes), 2500.0);
    EXPECT_GT(ninetieth(crashes), 4500.0);
    EXPECT_LT(tenth(crashRing), 0.6);
    EXPECT_GT(ninetieth(crashRing), 2.0);
}
