#include "SyntheticDrums.h"

#include "common/TestSandbox.h"
#include "corpus/CorpusPlan.h"
#include "corpus/KitLibrary.h"
#include "corpus/SoundFontKit.h"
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

std::optional<ShippedModel> loadShippedModel()
{
    const std::filesystem::path resources = PEXORA_SHIPPED_RESOURCES;
    const auto checkpoint = resources / "pexora3.ckpt";
    if (!std::filesystem::exists(checkpoint))
        return std::nullopt;
    torch::set_num_threads(2);
    auto shipped = buildShippedModel(resources / "pexora.yaml");
    pexora::loadCheckpoint(*shipped.network, checkpoint.string()); // every key present, none extra, shapes equal
    shipped.network->eval();
    return shipped;
}

// Recordings no training source plays: the other held-out kits share theirs
// with training kits (The Black Pearl 1.0 is GMRockKit's). rumpf_kit_z01_h2
// has no ride, so it plays the first ride of Black_Pearl_4_LV2, a cymbal no
// other source holds.
const std::filesystem::path heldOutKitFolder = "/usr/share/hydrogen/data/drumkits/rumpf_kit_z01_h2";
const std::filesystem::path heldOutRideSoundFont = "/usr/share/sounds/sf2/Black_Pearl_4_LV2.sf2";
const std::string heldOutRideName = "Ride Cymbal 1";

bool heldOutKitInstalled()
{
    return std::filesystem::exists(heldOutKitFolder / "drumkit.xml") && std::filesystem::exists(heldOutRideSoundFont);
}

// The held-out kit (kits[1]) beside a synthesised training kit, planned as a corpus would.
struct HeldOutKitPlan
{
    std::vector<drumcorpus::LoadedKit> kits;
    drumcorpus::CorpusPlan plan;
};

HeldOutKitPlan planHeldOutKit()
{
    using namespace drumcorpus;
    HeldOutKitPlan result;
    const auto trainingKit = writeSyntheticDrumKit(testing_sandbox::makeTempFolder("kit"));
    result.kits.push_back(loadKit(loadDrumKit(trainingKit)));
    auto heldOut = loadKit(loadDrumKit(heldOutKitFolder));
    auto& rides = heldOut.stems[(std::size_t) ride];
    for (const auto& kit : loadSoundFontKits(heldOutRideSoundFont))
        for (const auto& instrument : kit.stems[(std::size_t) ride])
            if (instrument.name == heldOutRideName && rides.empty())
                rides.push_back(instrument);
    result.kits.push_back(std::move(heldOut));
    result.plan = planCorpus(result.kits, { result.kits[1].name });
    return result;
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
        baseline.add(references, mixture.unsqueeze(0).expand_as(references));
    }
    const auto sdr = scores.sdr();
    const auto base = baseline.sdr();
    for (int s = 0; s < stemCount; ++s)
        std::cout << stemNames()[(std::size_t) s] << ": " << sdr[(std::size_t) s] << " dB (mixture "
                  << base[(std::size_t) s] << " dB)\n";
    EXPECT_GT(scores.meanSdr(), baseline.meanSdr());
}

// On the held-out kit each stem that sounds must come out audible, not left to the others.
TEST(ShippedCheckpoint, NoStemComesOutNearSilentOnAKitItNeverHeard)
{
    if (!heldOutKitInstalled())
        GTEST_SKIP() << "hydrogen-drumkits is not installed";
    auto loaded = loadShippedModel();
    if (!loaded)
        GTEST_SKIP() << "no trained checkpoint committed";
    auto& shipped = *loaded;

    using namespace drumcorpus;
    const auto [kits, plan] = planHeldOutKit();
    for (int s = 0; s < stemCount; ++s)
        ASSERT_TRUE(kits[1].has(s)) << stemNames()[(std::size_t) s];

    // Grooves of the held-out kit in turn until every stem has sounded.
    std::vector<double> referenceEnergy(stemCount), estimateEnergy(stemCount);
    StemScores scores(stemCount);
    const auto allSounded = [&] {
        return std::all_of(referenceEnergy.begin(), referenceEnergy.end(), [](double e) { return e > 0.0; });
    };
    for (int index = 0; index < 8 && !allSounded(); ++index)
    {
        const auto groove = renderGroove(composeCorpusGroove(plan, CorpusSplit::validation, 11, index, 8.0));
        const auto references = stemsOf(groove);
        const auto estimates = separateTrack(shipped, toTensor(groove.mixture));
        ASSERT_EQ(estimates.sizes(), references.sizes());
        scores.add(references, estimates);
        for (int s = 0; s < stemCount; ++s)
        {
            referenceEnergy[(std::size_t) s] += references[s].square().sum().item<double>();
            estimateEnergy[(std::size_t) s] += estimates[s].square().sum().item<double>();
        }
    }
    ASSERT_TRUE(allSounded()) << "eight grooves left a stem unplayed";

    const auto sdr = scores.sdr();
    for (int s = 0; s < stemCount; ++s)
    {
        const double levelDb = 10.0 * std::log10(estimateEnergy[(std::size_t) s] / referenceEnergy[(std::size_t) s]);
        std::cout << stemNames()[(std::size_t) s] << ": estimate " << levelDb << " dB from the stem, SDR "
                  << sdr[(std::size_t) s] << " dB\n";
        // Within 20 dB of the stem it should hold: audible beside the others.
        EXPECT_GT(levelDb, -20.0) << stemNames()[(std::size_t) s] << " comes out near-silent";
    }
}

// Where each stem's energy goes, on grooves of a held-out kit with that stem in
// turn 12 dB louder and 12 dB quieter than the kit plays it: the share of the
// stem found in its own estimate (the estimate's projection on the stem, over
// the stem's energy) must stay above a floor per stem. The floors are the
// shipped weights' own shares less a margin: raise them with new weights, so
// that no later weights lose a stem silently.
TEST(ShippedCheckpoint, EachStemIsRoutedToItsOwnEstimateAtMixLevels)
{
    if (!heldOutKitInstalled())
        GTEST_SKIP() << "hydrogen-drumkits is not installed";
    auto loaded = loadShippedModel();
    if (!loaded)
        GTEST_SKIP() << "no trained checkpoint committed";
    auto& shipped = *loaded;

    using namespace drumcorpus;
    const auto [kits, plan] = planHeldOutKit();
    // A fixed clip: the first grooves of the held-out kit until every stem has sounded.
    std::vector<torch::Tensor> grooves;
    std::vector<bool> sounded(stemCount, false);
    for (int index = 0; index < 12 && std::count(sounded.begin(), sounded.end(), false) > 0; ++index)
    {
        const auto stems = stemsOf(renderGroove(composeCorpusGroove(plan, CorpusSplit::validation, 11, index, 4.0)));
        bool adds = false;
        for (int s = 0; s < stemCount; ++s)
            if (!sounded[(std::size_t) s] && stems[s].abs().max().item<float>() > 1e-3f)
                sounded[(std::size_t) s] = adds = true;
        if (adds)
            grooves.push_back(stems);
    }
    ASSERT_EQ(std::count(sounded.begin(), sounded.end(), false), 0) << "twelve grooves left a stem unplayed";
    const auto clip = torch::cat(grooves, -1); // stems x 2 x frames

    // The shipped weights' shares less 5 points; kick, snare, hh, toms, ride, crash, other.
    const struct
    {
        double gainDb;
        double floors[stemCount];
    } levels[] = {
        { 12.0, { 0.74, 0.90, 0.36, 0.11, 0.05, 0.13, 0.53 } },
        { -12.0, { 0.80, 0.78, 0.16, 0.10, 0.00, 0.30, 0.39 } },
    };
    for (const auto& [gainDb, floors] : levels)
        for (int s = 0; s < stemCount; ++s)
        {
            auto stems = clip.clone();
            stems[s].mul_(std::pow(10.0, gainDb / 20.0));
            const auto estimates = separateTrack(shipped, stems.sum(0));
            const auto stem = stems[s];
            const double share =
                (estimates[s] * stem).sum().item<double>() / std::max(1e-12, stem.square().sum().item<double>());
            std::cout << stemNames()[(std::size_t) s] << " at " << gainDb << " dB: " << 100.0 * share
                      << " % in its own estimate\n";
            EXPECT_GT(share, floors[s]) << stemNames()[(std::size_t) s] << " at " << gainDb << " dB";
        }
}
