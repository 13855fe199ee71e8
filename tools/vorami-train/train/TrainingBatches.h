#pragma once

#include "train/CorpusReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace drumtraining
{
struct TrainingBatch
{
    torch::Tensor mixture; // batch x 2 x frames
    torch::Tensor stems;   // batch x stems x 2 x frames
    // A whole groove to score: its mixture file (2 x frames), its stems
    // (stems x 2 x frames) and the held-out source of its kit (empty when
    // the groove names no kit).
    std::string source;
    // The stems' transforms of the loss's spectral terms, made with the batch
    // ahead of its step (empty until then).
    std::vector<torch::Tensor> reference_spectra;
    // Which stems sound in each example (batch x stems, 1 or 0), made with
    // the batch ahead of its step (undefined until then).
    torch::Tensor sounding_stems;
};

struct BatchOptions
{
    int batchSize = 4;
    int64_t frames = 44100 * 3;
    // Chance that an example takes every stem from a different groove and
    // place: teaches the sound of each stem rather than the patterns.
    double remixChance = 0.4;
    double minGainDb = -6.0; // per-stem level change
    double maxGainDb = 3.0;
    // Chance that an example's stems are first moved halfway to their common
    // level: quiet stems (cymbals, percussion) then weigh in the loss too.
    double balanceChance = 0.0;
    // Chance that an example's stems are each played faster or slower by up
    // to three semitones: drums tuned and damped unlike any kit of the corpus.
    double retuneChance = 0.0;
    // Chance that an example's stems are coloured as recording and mixing
    // would: EQ, a shared room, saturation, velocity curve, stereo placement.
    double realismChance = 0.0;
};

// The fastest retuning: three semitones up.
constexpr double maxRetuneFactor = 1.189207115002721;

// Plays one stem (2 x n) `factor` times faster (pitch and tempo alike) and
// returns its first `frames` samples; n must be at least frames x factor.
torch::Tensor retuneStem(const torch::Tensor& stem, double factor, int64_t frames);

// Moves each sounding stem of one example (stems x 2 x frames) halfway, in dB,
// towards the mean level of the sounding stems, by at most 12 dB; silent
// stems stay silent.
torch::Tensor balanceStemLevels(const torch::Tensor& stems);

// The batch of one training step: a pure function of seed and step, so a
// resumed run sees exactly the examples it would have seen uninterrupted.
// Crops, stem gains, colouring and left/right swaps are drawn per example;
// the mixture is the sum of the (changed) stems.
TrainingBatch makeTrainingBatch(const CorpusReader& corpus, const BatchOptions& options, uint64_t seed, int64_t step);
}
