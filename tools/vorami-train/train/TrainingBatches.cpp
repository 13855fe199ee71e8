/*
 * Builds the examples of a training step by cropping stems from the corpus, changing them and
 * summing them into a mixture. One generator, seeded from seed and step, runs through all examples
 * in turn, so adding, removing or reordering a draw changes what follows it. Each example is
 * cropped, optionally retuned, balanced and coloured, then given random gains and perhaps a
 * channel swap. The mixture is summed last, so it matches the changed stems.
 */
#include "train/TrainingBatches.h"

#include "train/RealismAugmentation.h"

#include "corpus/CorpusRandom.h"
#include "corpus/StemNames.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace drumtraining
{
namespace
{
// Picks one of room + 1 starts, 0 to room. A groove no longer than the crop starts at 0 and uses
// up no draw.
int64_t randomOffset(drumcorpus::CorpusRandom& random, int64_t grooveFrames, int64_t frames)
{
    const int64_t room = grooveFrames - frames;
    return room > 0 ? (int64_t) (random.uniform() * (double) (room + 1)) : 0;
}
}

torch::Tensor balanceStemLevels(const torch::Tensor& stems)
{
    constexpr double silentRms = 1e-4;
    constexpr double maxChangeDb = 12.0;
    const auto rms = stems.pow(2).mean({ 1, 2 }).sqrt();
    const auto levels = rms.accessor<float, 1>();
    double sumDb = 0.0;
    int sounding = 0;
    // Silent stems are kept out of the mean, since the logarithm of a zero level would drag it to
    // minus infinity.
    for (int64_t s = 0; s < levels.size(0); ++s)
        if (levels[s] > silentRms)
        {
            sumDb += 20.0 * std::log10((double) levels[s]);
            ++sounding;
        }
    if (sounding == 0)
        return stems;
    const double meanDb = sumDb / sounding;
    std::vector<float> gains((std::size_t) levels.size(0), 1.0f);
    for (int64_t s = 0; s < levels.size(0); ++s)
        if (levels[s] > silentRms)
        {
            // Stems at -10 and -30 dB have a mean of -20, so they change by -5 and +5 dB to -15
            // and -25. The clamp acts only on stems more than 24 dB from the mean.
            const double changeDb =
                std::clamp((meanDb - 20.0 * std::log10((double) levels[s])) / 2.0, -maxChangeDb, maxChangeDb);
            gains[(std::size_t) s] = (float) std::pow(10.0, changeDb / 20.0);
        }
    return stems * torch::tensor(gains).view({ levels.size(0), 1, 1 });
}

torch::Tensor retuneStem(const torch::Tensor& stem, double factor, int64_t frames)
{
    namespace F = torch::nn::functional;
    // Fewer samples for the same sound play faster, so the length is divided by the factor; a
    // factor below 1 stretches the stem.
    const auto length = (int64_t) std::llround((double) stem.size(-1) / factor);
    if (length < frames)
        throw std::invalid_argument("too short a stem to retune");
    const auto resampled = F::interpolate(
        stem.unsqueeze(0),
        F::InterpolateFuncOptions().size(std::vector<int64_t> { length }).mode(torch::kLinear).align_corners(false));
    return resampled.squeeze(0).narrow(-1, 0, frames);
}

TrainingBatch makeTrainingBatch(const CorpusReader& corpus, const BatchOptions& options, uint64_t seed, int64_t step)
{
    auto random = drumcorpus::CorpusRandom::forItem(seed, (uint64_t) step);
    std::vector<torch::Tensor> examples;
    for (int b = 0; b < options.batchSize; ++b)
    {
        torch::Tensor stems;
        // Drawn only when asked for, so runs without it keep their batches.
        const bool retune = options.retuneChance > 0.0 && random.chance(options.retuneChance);
        // The fastest retuning shortens a crop most, so the crop is lengthened for that case:
        // 132300 frames become 157333, which still leave 132301 after it.
        const int64_t frames = retune ? (int64_t) std::ceil((double) options.frames * maxRetuneFactor) : options.frames;
        if (random.chance(options.remixChance))
        {
            std::vector<torch::Tensor> parts;
            for (int stem = 0; stem < drumcorpus::stemCount; ++stem)
            {
                // Groove and offset are drawn anew for each stem, so the parts share no timing,
                // though a groove can come up twice.
                const auto groove = (std::size_t) random.index((int) corpus.size());
                const auto offset = randomOffset(random, corpus.frames(groove), frames);
                parts.push_back(corpus.readStem(groove, stem, offset, frames));
            }
            stems = torch::stack(parts);
        }
        else
        {
            const auto groove = (std::size_t) random.index((int) corpus.size());
            stems = corpus.readStems(groove, randomOffset(random, corpus.frames(groove), frames), frames);
        }
        if (retune)
        {
            std::vector<torch::Tensor> tuned;
            for (int stem = 0; stem < drumcorpus::stemCount; ++stem)
                tuned.push_back(
                    retuneStem(stems[stem], std::pow(2.0, random.uniform(-3.0, 3.0) / 12.0), options.frames));
            stems = torch::stack(tuned);
        }
        // Drawn only when asked for, so runs without it keep their batches.
        if (options.balanceChance > 0.0 && random.chance(options.balanceChance))
            stems = balanceStemLevels(stems);
        if (options.realismChance > 0.0 && random.chance(options.realismChance))
            stems = colourStems(stems, random);
        // Gains come after balancing, so balanced stems still vary in level. They are drawn evenly
        // in dB: -6 dB is a factor of about 0.50, 3 dB about 1.41.
        std::vector<float> gains((std::size_t) drumcorpus::stemCount);
        for (auto& gain : gains)
            gain = (float) std::pow(10.0, random.uniform(options.minGainDb, options.maxGainDb) / 20.0);
        stems = stems * torch::tensor(gains).view({ drumcorpus::stemCount, 1, 1 });
        // Dimension 1 holds the channels here; all stems swap together, which mirrors the whole
        // stereo image.
        if (random.chance(0.5))
            stems = stems.flip({ 1 });
        examples.push_back(stems);
    }
    TrainingBatch batch;
    batch.stems = torch::stack(examples);
    // After stacking, dimension 1 is the stems.
    batch.mixture = batch.stems.sum(1);
    return batch;
}
}
