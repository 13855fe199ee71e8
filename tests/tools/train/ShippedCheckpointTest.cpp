/*
 * Runs the shipped separation network on rendered drum grooves and scores its stems against the
 * true ones. The first test demands a better mean score than handing out the mixture itself as
 * every stem; the second uses a kit held out of the plan and demands that no stem comes out almost
 * silent. Both load the network through the same helper and skip when the checkpoint, or the
 * held-out kit, is not installed. Audio crosses into tensors as stems x channels x samples, the
 * layout in which references and estimates are compared.
 */
#include "SyntheticDrums.h"

#include "common/TestSandbox.h"
#include "corpus/CorpusPlan.h"
#include "corpus/KitLibrary.h"
#include "models/common/CheckpointLoader.h"
#include "train/SeparationScore.h"
#include "train/ShippedModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

using namespace drumtraining;

namespace
{
torch::Tensor toTensor(const drumcorpus::StereoAudio& audio)
{
    // Gives a 2 x samples tensor with its own copy of the data. Stacking requires both channels to
    // be equally long.
    return torch::stack({ torch::tensor(audio.left), torch::tensor(audio.right) });
}

// stems x channels x samples.
torch::Tensor stemsOf(const drumcorpus::RenderedGroove& groove)
{
    std::vector<torch::Tensor> stems;
    for (const auto& stem : groove.stems)
        stems.push_back(toTensor(stem));
    return torch::stack(stems);
}

// An absent checkpoint yields nullopt, which the tests turn into a skip. A checkpoint that is
// there but does not fit the configuration is not treated as absent.
std::optional<ShippedModel> loadShippedModel()
{
    const std::filesystem::path resources = PEXORA_SHIPPED_RESOURCES;
    const auto checkpoint = resources / "pexora3.ckpt";
    if (!std::filesystem::exists(checkpoint))
        return std::nullopt;
    // This setting holds for the whole process, so it also applies to tests that run afterwards.
    torch::set_num_threads(2);
    auto shipped = buildShippedModel(resources / "pexora.yaml");
    pexora::loadCheckpoint(*shipped.network, checkpoint.string()); // every key present, none extra, shapes equal
    // Evaluation mode switches off training behaviour such as dropout, so the estimates do not
    // vary at random.
    shipped.network->eval();
    return shipped;
}
}

TEST(ShippedCheckpoint, LoadsIntoTheShippedConfigurationAndBeatsTheMixtureBaseline)
{
    auto loaded = loadShippedModel();
    if (!loaded)
        GTEST_SKIP() << "no trained checkpoint committed";
    auto& shipped = *loaded;

    // A short groove of synthesized drums that the network never heard.
    using namespace drumcorpus;
    const auto kitFolder = writeSyntheticDrumKit(testing_sandbox::makeTempFolder("kit"));
    std::vector<LoadedKit> kits { loadKit(loadDrumKit(kitFolder)) };
    // Nothing is held out here, so the single kit can serve the training split used below.
    const auto plan = planCorpus(kits, {});
    StemScores scores(stemCount);
    StemScores baseline(stemCount);
    for (int index = 0; index < 2; ++index)
    {
        const auto groove = renderGroove(composeCorpusGroove(plan, CorpusSplit::training, 3, index, 4.0));
        const auto mixture = toTensor(groove.mixture);
        const auto references = stemsOf(groove);
        const auto estimates = separateTrack(shipped, mixture);
        ASSERT_EQ(estimates.sizes(), references.sizes());
        ASSERT_TRUE(torch::isfinite(estimates).all().item<bool>());
        scores.add(references, estimates);
        // The baseline offers the untouched mixture as the estimate of each stem. The expansion
        // repeats it over the stem dimension as a view, without copying the audio.
        baseline.add(references, mixture.unsqueeze(0).expand_as(references));
    }
    const auto sdr = scores.sdr();
    const auto base = baseline.sdr();
    for (int s = 0; s < stemCount; ++s)
        std::cout << stemNames()[(std::size_t) s] << ": " << sdr[(std::size_t) s] << " dB (mixture "
                  << base[(std::size_t) s] << " dB)\n";
    // Only the mean has to win; a single stem may score below the mixture, which is why the
    // figures are printed per stem.
    EXPECT_GT(scores.meanSdr(), baseline.meanSdr());
}

// A sampled acoustic kit the weights were never trained on (held out of every
// corpus): each stem that sounds must come out audible, not left to the others.
TEST(ShippedCheckpoint, NoStemComesOutNearSilentOnAKitItNeverHeard)
{
    const std::filesystem::path kitFolder = "/usr/share/hydrogen/data/drumkits/The Black Pearl 1.0";
    if (!std::filesystem::exists(kitFolder / "drumkit.xml"))
        GTEST_SKIP() << "hydrogen-drumkits is not installed";
    auto loaded = loadShippedModel();
    if (!loaded)
        GTEST_SKIP() << "no trained checkpoint committed";
    auto& shipped = *loaded;

    using namespace drumcorpus;
    const auto trainingKit = writeSyntheticDrumKit(testing_sandbox::makeTempFolder("kit"));
    std::vector<LoadedKit> kits { loadKit(loadDrumKit(trainingKit)), loadKit(loadDrumKit(kitFolder)) };
    // The sampled kit is the second entry and is held out by name, so the validation split draws
    // on it while the synthetic kit is left for training.
    const auto plan = planCorpus(kits, { kits[1].name });
    // A stem the kit lacks could never sound, and the loop below would render all its grooves in
    // vain.
    for (int s = 0; s < stemCount; ++s)
        ASSERT_TRUE(kits[1].has(s)) << stemNames()[(std::size_t) s];

    // Grooves of the held-out kit in turn until every stem has sounded.
    std::vector<double> referenceEnergy(stemCount), estimateEnergy(stemCount);
    StemScores scores(stemCount);
    // Captures by reference, so each call sees the energies added up so far.
    const auto allSounded = [&] {
        return std::all_of(referenceEnergy.begin(), referenceEnergy.end(), [](double e) { return e > 0.0; });
    };
    // Rendering and separating are slow, so the loop stops as soon as every stem has sounded, and
    // after eight grooves at the latest.
    for (int index = 0; index < 8 && !allSounded(); ++index)
    {
        const auto groove = renderGroove(composeCorpusGroove(plan, CorpusSplit::validation, 11, index, 8.0));
        const auto references = stemsOf(groove);
        const auto estimates = separateTrack(shipped, toTensor(groove.mixture));
        ASSERT_EQ(estimates.sizes(), references.sizes());
        scores.add(references, estimates);
        for (int s = 0; s < stemCount; ++s)
        {
            // Energies are summed over all grooves before the ratio is taken, so a groove in which
            // a stem is silent does no harm.
            referenceEnergy[(std::size_t) s] += references[s].square().sum().item<double>();
            estimateEnergy[(std::size_t) s] += estimates[s].square().sum().item<double>();
        }
    }
    ASSERT_TRUE(allSounded()) << "eight grooves left a stem unplayed";

    const auto sdr = scores.sdr();
    for (int s = 0; s < stemCount; ++s)
    {
        // These are energies, hence the factor 10: the -20 dB bound means a hundredth of the
        // stem's energy. The assertion above rules out a zero divisor, and an estimate of pure
        // silence gives minus infinity, which fails the bound.
        const double levelDb = 10.0 * std::log10(estimateEnergy[(std::size_t) s] / referenceEnergy[(std::size_t) s]);
        std::cout << stemNames()[(std::size_t) s] << ": estimate " << levelDb << " dB from the stem, SDR "
                  << sdr[(std::size_t) s] << " dB\n";
        // Within 20 dB of the stem it should hold: audible beside the others.
        EXPECT_GT(levelDb, -20.0) << stemNames()[(std::size_t) s] << " comes out near-silent";
    }
}
