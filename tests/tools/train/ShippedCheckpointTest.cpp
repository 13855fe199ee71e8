#include "SyntheticDrums.h"

#include "common/TestSandbox.h"
#include "corpus/CorpusPlan.h"
#include "corpus/KitLibrary.h"
#include "models/common/CheckpointLoader.h"
#include "train/SeparationScore.h"
#include "train/ShippedModel.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace drumtraining;

namespace
{
torch::Tensor toTensor(const drumcorpus::StereoAudio& audio)
{
    return torch::stack({ torch::tensor(audio.left), torch::tensor(audio.right) });
}
}

TEST(ShippedCheckpoint, LoadsIntoTheShippedConfigurationAndBeatsTheMixtureBaseline)
{
    const std::filesystem::path resources = PEXORA_SHIPPED_RESOURCES;
    const auto checkpoint = resources / "pexora3.ckpt";
    if (!std::filesystem::exists(checkpoint))
        GTEST_SKIP() << "no trained checkpoint committed";

    torch::set_num_threads(2);
    auto shipped = buildShippedModel(resources / "pexora.yaml");
    pexora::loadCheckpoint(*shipped.network, checkpoint.string()); // every key present, none extra, shapes equal
    shipped.network->eval();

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
        std::vector<torch::Tensor> stems;
        for (const auto& stem : groove.stems)
            stems.push_back(toTensor(stem));
        const auto references = torch::stack(stems);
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
