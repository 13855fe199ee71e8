// bfloat16 matrix products against float32 on fixed weights, per RoFormer
// model type: every stem within 35 dB SDR of the float32 output. The
// products run in bfloat16 here on any CPU (the library's reference kernels
// stand in where the CPU lacks the instructions), so the numerics are
// checked everywhere; the engine takes the path only where the CPU has them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "RoformerTestSupport.h"
#include "models/common/CheckpointLoader.h"
#include "models/common/MixedPrecision.h"
#include "models/roformer/MelBandRoformerModel.h"
#include "service/ChunkedSeparation.h"
#include "service/JobState.h"
#include "service/ModelFactory.h"
#include "service/ModelTypes.h"

namespace fs = std::filesystem;

namespace
{
// Signal-to-distortion ratio of `estimate` against `reference` per stem
// (stems on the first axis), in dB.
std::vector<double> stemSdr(const torch::Tensor& reference, const torch::Tensor& estimate)
{
    std::vector<double> sdr;
    for (int64_t s = 0; s < reference.size(0); ++s)
    {
        const auto r = reference[s].to(torch::kDouble);
        const auto e = estimate[s].to(torch::kDouble);
        const double signal = r.pow(2).sum().item<double>();
        const double error = (r - e).pow(2).sum().item<double>();
        sdr.push_back(10.0 * std::log10(signal / std::max(error, 1e-30)));
    }
    return sdr;
}

// Drum-like test input: decaying noise bursts on a quiet noise floor.
torch::Tensor drumLikeInput(int64_t channels, int64_t samples, int64_t hitEvery)
{
    torch::manual_seed(7);
    auto x = torch::randn({ channels, samples }) * 0.01;
    const auto decay = torch::exp(-torch::arange(hitEvery, torch::kFloat32) / (hitEvery / 8.0));
    for (int64_t start = 0; start + hitEvery <= samples; start += hitEvery)
        x.narrow(1, start, hitEvery).add_(torch::randn({ channels, hitEvery }) * 0.3 * decay);
    return x;
}

std::string shippedConfigText(int64_t chunk)
{
    std::ifstream file(PEXORA_SHIPPED_CONFIG);
    std::stringstream text;
    text << file.rdbuf();
    auto yaml =
        std::regex_replace(text.str(), std::regex("chunk_size: *[0-9]+"), "chunk_size: " + std::to_string(chunk));
    yaml = std::regex_replace(yaml, std::regex("num_overlap: *[0-9]+"), "num_overlap: 1");
    return std::regex_replace(yaml, std::regex("batch_size: *[0-9]+"), "batch_size: 1");
}

// (float32 stems, bfloat16-product stems), stems x channels x samples each.
using Run = std::function<std::pair<torch::Tensor, torch::Tensor>()>;

struct Case
{
    const char* modelType;
    Run run;
};

// The shipped network and weights, separated as a job does (demix_track
// enters the mixed-precision context for the converted network).
std::pair<torch::Tensor, torch::Tensor> shippedThroughTheEngine()
{
    constexpr int64_t chunk = 43 * 512; // half a second
    const auto config = pexora::loadSeparationConfig(shippedConfigText(chunk), pexora::model_types::bsRoformer);
    const auto resources = fs::path(PEXORA_SHIPPED_CONFIG).parent_path();
    const auto separate = [&](bool bfloat16) {
        auto network = pexora::get_model_from_config(pexora::model_types::bsRoformer, config).first;
        pexora::loadCheckpoint(*network, (resources / "pexora3.ckpt").string());
        network->eval();
        if (bfloat16)
        {
            EXPECT_TRUE(network->prepareBfloat16Products());
        }
        EXPECT_EQ(network->bfloat16Products(), bfloat16);
        pexora::resetJobStateForTests();
        const auto result = pexora::demix_track(config, *network, drumLikeInput(2, chunk, 5512), torch::kCPU, 0, 1);
        EXPECT_FALSE(result.stopped) << result.error;
        std::vector<torch::Tensor> stems;
        for (const auto& [name, samples] : result.stems)
            stems.push_back(samples);
        return torch::stack(stems);
    };
    return { separate(false), separate(true) };
}

// A small mel-band network on fixed random weights, its forward called inside
// the context.
std::pair<torch::Tensor, torch::Tensor> smallMelBand()
{
    pexora::MelBandRoformerOptions o;
    roformer_test::shrinkForTests(o, 32, 16, 256);
    o.is_stereo = true;
    o.stem_count = 3;
    o.band_count = 12;
    o.sample_rate = 16000;
    o.keep_input_length = true;
    o.loss_window_sizes = { 128, 256 };
    const auto input = drumLikeInput(2, 16000, 2000).unsqueeze(0);
    const auto separate = [&](bool bfloat16) {
        torch::manual_seed(3);
        auto network = std::make_shared<pexora::MelBandRoformerModel>(o);
        network->eval();
        if (bfloat16)
        {
            EXPECT_TRUE(network->prepareBfloat16Products());
        }
        c10::InferenceMode inference;
        pexora::MixedPrecisionContext context(bfloat16);
        return network->separate(input)[0];
    };
    return { separate(false), separate(true) };
}
}

TEST(MixedPrecision, Bfloat16ProductsStayWithin35DbOfFloat32PerModelType)
{
    if (!pexora::cpuHasBfloat16Products())
        std::printf("This CPU has no bfloat16 instructions: the products run on the library's reference kernels "
                    "here, and jobs on it stay float32.\n");
    const std::vector<Case> cases { { pexora::model_types::bsRoformer, shippedThroughTheEngine },
                                    { pexora::model_types::melBandRoformer, smallMelBand } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.modelType);
        const auto [float32, bfloat16] = c.run();
        ASSERT_EQ(float32.sizes(), bfloat16.sizes());
        EXPECT_EQ(bfloat16.scalar_type(), torch::kFloat32);
        // Not a float32 run in disguise.
        EXPECT_FALSE(torch::equal(float32, bfloat16));
        const auto sdr = stemSdr(float32, bfloat16);
        for (size_t s = 0; s < sdr.size(); ++s)
            EXPECT_GE(sdr[s], 35.0) << "stem " << s;
    }
}

TEST(MixedPrecision, TheFlagChoosesBfloat16OnlyOnACpuWithTheInstructions)
{
    EXPECT_FALSE(pexora::bfloat16ProductsFor(false, torch::kCPU));
    EXPECT_EQ(pexora::bfloat16ProductsFor(true, torch::kCPU), pexora::cpuHasBfloat16Products());
    // Outside a context, and inside a disabled one, products stay float32.
    EXPECT_FALSE(pexora::bfloat16ProductsActive());
    {
        pexora::MixedPrecisionContext off(false);
        EXPECT_FALSE(pexora::bfloat16ProductsActive());
    }
    pexora::MixedPrecisionContext on(true);
    EXPECT_TRUE(pexora::bfloat16ProductsActive());
    EXPECT_EQ(torch::mm(torch::ones({ 2, 2 }), torch::ones({ 2, 2 })).scalar_type(), torch::kBFloat16);
    {
        pexora::Float32Section float32;
        EXPECT_EQ(torch::mm(torch::ones({ 2, 2 }), torch::ones({ 2, 2 })).scalar_type(), torch::kFloat32);
    }
    EXPECT_TRUE(pexora::bfloat16ProductsActive());
}
