#pragma once

#include "train/CorpusReader.h"

#include <cstdint>

namespace drumtraining
{
struct TrainingBatch
{
    torch::Tensor mixture;  // batch x 2 x frames
    torch::Tensor stems;    // batch x stems x 2 x frames
};

struct BatchOptions
{
    int batchSize = 4;
    int64_t frames = 44100 * 3;
    // Chance that an example takes every stem from a different groove and
    // place: teaches the sound of each stem rather than the patterns.
    double remixChance = 0.4;
    double minGainDb = -6.0;  // per-stem level change
    double maxGainDb = 3.0;
    // Chance that an example's stems are first moved halfway to their common
    // level: quiet stems (cymbals, percussion) then weigh in the loss too.
    double balanceChance = 0.0;
};

// Moves each sounding stem of one example (stems x 2 x frames) halfway, in dB,
// towards the mean level of the sounding stems, by at most 12 dB; silent
// stems stay silent.
torch::Tensor balanceStemLevels(const torch::Tensor& stems);

// The batch of one training step: a pure function of seed and step, so a
// resumed run sees exactly the examples it would have seen uninterrupted.
// Crops, stem gains and left/right swaps are drawn per example; the mixture
// is the sum of the (changed) stems.
TrainingBatch makeTrainingBatch(const CorpusReader& corpus, const BatchOptions& options, uint64_t seed, int64_t step);
}
