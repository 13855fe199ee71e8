#pragma once

#include "corpus/CompressorGain.h"
#include "corpus/CorpusSources.h"
#include "corpus/FftConvolution.h"
#include "corpus/Groove.h"
#include "corpus/KitLibrary.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace drumcorpus
{
struct GeneratorOptions
{
    std::size_t cropFrames = 130560; // 2.96 s
    // Each sounding stem's level against its kit's own balance, drawn
    // uniformly in dB for a gainShare of the stems; the rest keep the balance.
    double minGainDb = -30.0;
    double maxGainDb = 6.0;
    double gainShare = 1.0;
    // Chance that a stem's instruments come from a kit synthesised for the
    // example alone rather than from a sampled kit.
    double synthShare = 0.3;
};

// One training example: seven stems and their exact sum.
struct GeneratedExample
{
    std::array<StereoAudio, stemCount> stems;
    StereoAudio mixture;
    // The kit each stem's instruments come from ("synth" for the example's
    // own); empty for a stem that does not play.
    std::array<std::string, stemCount> kits;
};

// Renders training examples when asked, each a pure function of (seed,
// step, example), so no two are alike and a resumed run sees the same ones.
// Per stem a kit: mostly the example's lead kit, as in the corpus, while a
// few stems come from other kits (one example may hold one kit's kick,
// another's snare and a third's cymbals); the groove from the composer, with per-hit
// velocity layers or round-robin samples and small pitch and decay changes;
// each stem coloured as recording and mixing would (EQ, compression,
// saturation, width, pan) and sent to a synthetic room that all stems share
// or each has its own; then mix-bus compression, whose gain follows the
// mixture and is applied to every stem, so the mixture stays their sum.
// The kits are never changed after construction: example() may run on
// several threads at once.
class ExampleGenerator
{
public:
    // From kits that may all be trained on (the plan's lenders).
    ExampleGenerator(std::vector<LoadedKit> trainingKits, GeneratorOptions options);
    // Moves keep the kits where they are; copies would leave the indexes behind.
    ExampleGenerator(ExampleGenerator&&) = default;
    ExampleGenerator(const ExampleGenerator&) = delete;
    ExampleGenerator& operator=(const ExampleGenerator&) = delete;

    // Loads the corpus tool's sources and keeps only what it would train on:
    // the held-out kits (validation) are planned out exactly as the corpus
    // tool plans them, with every instrument elsewhere that plays one of
    // their recordings, and the soundfonts kept for independent evaluation
    // are refused. Checks the sources first (silent or broken samples are
    // left out with a message, a stem no source plays is an error unless
    // kits are synthesised); `say` gets one plain line per finding and a
    // summary. Throws std::runtime_error with a plain message.
    static ExampleGenerator fromSources(const SourceOptions& sources, GeneratorOptions options,
                                        const std::function<void(const std::string&)>& say);

    GeneratedExample example(std::uint64_t seed, std::int64_t step, std::int64_t index) const;

    const std::vector<LoadedKit>& kits() const { return kitList; }
    const GeneratorOptions& options() const { return settings; }

private:
    // The kits that play `stem`, grouped by source (a Hydrogen kit, a
    // soundfont's programs, a sample folder's parts).
    using SourceGroup = std::vector<const LoadedKit*>;

    std::vector<LoadedKit> kitList;
    GeneratorOptions settings;
    std::vector<const LoadedKit*> drumKits;
    std::array<std::vector<SourceGroup>, stemCount> sourcesOfStem;
    std::map<const LoadedKit*, float> kitLevels;
    std::size_t prerollFrames;
    FftConvolution convolution;
};

// The level a kit's own balance is measured against: the mean peak of its
// kick and snare instruments' loudest layers (of every instrument when it
// has neither).
float kitLevel(const LoadedKit& kit);

// Per voice a tuning and sometimes a damped ring: on drums a few dB to
// tens of dB off the sample's end; on hats, rides and crashes a decay of
// their own, from choked (30 dB down within 0.1 s) to ringing out, and now
// and then a ride or crash grabbed to silence. Per hit a little of each.
void varyHits(CorpusRandom& random, Groove& groove);

// Mix-bus compression: each stage's gain follows the mixture of the stems
// (its threshold counted from the mixture's peak), and the product of the
// stages' gains scales every stem alike, so the stems still sum to the
// mixture they make, compressed.
void compressMixBus(std::array<StereoAudio, stemCount>& stems, std::vector<CompressorSettings> stages);

// Leaves out silent and broken layers (non-finite samples), instruments left
// without layers and kits left without instruments, saying which.
void dropUnusableSounds(std::vector<LoadedKit>& kits, const std::function<void(const std::string&)>& say);
}
