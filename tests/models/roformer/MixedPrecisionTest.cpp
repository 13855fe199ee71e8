// bfloat16 matrix products against float32 on fixed weights, per RoFormer
// model type: the output within 35 dB SDR of the float32 one, and each stem's
// score against its reference within 0.1 dB of the float32 score. The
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
#include "common/EngineJobState.h"
#include "models/common/CheckpointLoader.h"
#include "models/common/MixedPrecision.h"
#include "models/roformer/MelBandRoformerModel.h"
#include "service/BatchRun.h"
#include "service/ChunkedSeparation.h"
#include "service/JobState.h"
#include "service/ModelFactory.h"
#include "models/common/ModelTypes.h"

namespace fs = std::filesystem;

namespace
{
// Signal-to-distortion ratio of `estimate` against `reference`, in dB.
double sdr(const torch::Tensor& reference, const torch::Tensor& estimate)
{
    const auto r = reference.to(torch::kDouble);
    const double signal = r.pow(2).sum().item<double>();
    const double error = (r - estimate.to(torch::kDouble)).pow(2).sum().item<double>();
    return 10.0 * std::log10(signal / std::max(error, 1e-30));
}

// Drum-like reference stems (stems x channels x samples): per stem a decaying
// tone with a noise attack, its own pitch and hit rate. The mixture is their sum.
torch::Tensor referenceStems(int64_t stems, int64_t channels, int64_t samples, double rate)
{
    torch::manual_seed(7);
    const auto t = torch::arange(samples, torch::kDouble) / rate;
    std::vector<torch::Tensor> out;
    for (int64_t s = 0; s < stems; ++s)
    {
        const double pitch = 55.0 * std::pow(2.0, 0.8 * static_cast<double>(s));
        const double every = 1.0 / static_cast<double>(3 + s);
        const auto since = torch::fmod(t + 0.37 * every * static_cast<double>(s), every);
        const auto envelope = torch::exp(-since / (every / 6.0));
        const auto tone = torch::sin(2.0 * M_PI * pitch * t) * envelope * 0.2;
        const auto attack = torch::randn({ channels, samples }, torch::kDouble) * torch::exp(-since / 0.004) * 0.1;
        const auto gains = torch::linspace(1.0, 0.6, channels, torch::kDouble).unsqueeze(1);
        out.push_back((tone.unsqueeze(0) * gains + attack).to(torch::kFloat32));
    }
    return torch::stack(out);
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

// The reference stems and the float32 and bfloat16-product estimates of them,
// stems x channels x samples each.
struct Separations
{
    torch::Tensor references, float32, bfloat16;
};
using Run = std::function<Separations()>;

struct Case
{
    const char* modelType;
    Run run;
};

// The shipped network and weights, separated as a job does (demix_track
// enters the mixed-precision context for the converted network).
Separations shippedThroughTheEngine()
{
    constexpr int64_t chunk = 43 * 512; // half a second
    const auto config = pexora::loadSeparationConfig(shippedConfigText(chunk), pexora::model_types::bsRoformer);
    const auto references =
        referenceStems(static_cast<int64_t>(config.instruments().size()), 2, chunk, pexora::separationRate);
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
        resetEngineJobState();
        const auto result = pexora::demix_track(config, *network, references.sum(0), torch::kCPU, 0, 1);
        EXPECT_FALSE(result.stopped) << result.error;
        std::vector<torch::Tensor> stems;
        for (const auto& [name, samples] : result.stems)
            stems.push_back(samples);
        return torch::stack(stems);
    };
    return { references, separate(false), separate(true) };
}

// A small mel-band network on fixed random weights, its forward called inside
// the context.
Separations smallMelBand()
{
    pexora::MelBandRoformerOptions o;
    roformer_test::shrinkForTests(o, 32, 16, 256);
    o.is_stereo = true;
    o.stem_count = 3;
    o.band_count = 12;
    o.sample_rate = 16000;
    o.keep_input_length = true;
    o.loss_window_sizes = { 128, 256 };
    const auto references = referenceStems(o.stem_count, 2, 16000, o.sample_rate);
    const auto input = references.sum(0).unsqueeze(0);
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
    return { references, separate(false), separate(true) };
}
}

TEST(MixedPrecision, Bfloat16ProductsStayWithin35DbOfFloat32AndScoreWithinATenthOfADbPerModelType)
{
    if (!pexora::cpuHasBfloat16Products())
        std::printf("This CPU has no bfloat16 instructions: the products run on the library's reference kernels "
                    "here, and jobs on it stay float32.\n");
    const std::vector<Case> cases { { pexora::model_types::bsRoformer, shippedThroughTheEngine },
                                    { pexora::model_types::melBandRoformer, smallMelBand } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.modelType);
        const auto run = c.run();
        ASSERT_EQ(run.float32.sizes(), run.references.sizes());
        ASSERT_EQ(run.bfloat16.sizes(), run.references.sizes());
        EXPECT_EQ(run.bfloat16.scalar_type(), torch::kFloat32);
        // Not a float32 run in disguise.
        EXPECT_FALSE(torch::equal(run.float32, run.bfloat16));
        const double agreement = sdr(run.float32, run.bfloat16);
        std::printf("%s: bfloat16 against float32 %.1f dB SDR; per stem against the references (float32, "
                    "bfloat16):",
                    c.modelType, agreement);
        EXPECT_GE(agreement, 35.0);
        for (int64_t s = 0; s < run.references.size(0); ++s)
        {
            const double full = sdr(run.references[s], run.float32[s]);
            const double reduced = sdr(run.references[s], run.bfloat16[s]);
            std::printf(" %.2f/%.2f", full, reduced);
            EXPECT_NEAR(reduced, full, 0.1) << "stem " << s;
        }
        std::printf("\n");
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
