// A float16 copy of a RoFormer checkpoint, written by the training command:
// the engine separates with it, and a new run grows from it, exactly as from
// a float32 checkpoint of the same rounded weights.
#include "common/EngineJob.h"
#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"
#include "service/AudioFiles.h"
#include "train/NetworkGrowth.h"
#include "train/ShippedModel.h"
#include "training/trainer/WeightFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace drumtraining;
namespace fs = std::filesystem;

// Named: the test sources are compiled together.
namespace half_checkpoint_test
{
const fs::path shippedConfig = fs::path(PEXORA_SHIPPED_RESOURCES) / "pexora.yaml";

std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the float16 copy of `input` with the training command.
void writeHalfCopy(const fs::path& input, const fs::path& output)
{
    const auto log = output.parent_path() / "half.txt";
    const auto line = std::string(VORAMI_TRAIN_COMMAND) + " half '" + input.string() + "' '" + output.string() + "' > '"
                      + log.string() + "' 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << readText(log);
}

// The module's weights, each floating one rounded to float16 and back, as a
// float32 checkpoint.
void writeRoundedCopy(torch::nn::Module& module, const fs::path& file)
{
    std::vector<std::pair<std::string, torch::Tensor>> rounded;
    for (const auto& item : module.named_parameters())
        rounded.emplace_back(item.key(), item.value().to(torch::kHalf).to(torch::kFloat));
    for (const auto& item : module.named_buffers())
        rounded.emplace_back(item.key(), item.value().is_floating_point()
                                             ? item.value().to(torch::kHalf).to(torch::kFloat)
                                             : item.value());
    pexora::writeTensorFile(rounded, file);
}

// The shipped configuration with one model entry changed.
fs::path shippedConfigWith(const fs::path& folder, const std::string& entry, const std::string& replacement)
{
    auto yaml = readText(shippedConfig);
    const auto at = yaml.find(entry);
    EXPECT_NE(at, std::string::npos) << entry;
    yaml.replace(at, entry.size(), replacement);
    const auto file = folder / "grown.yaml";
    std::ofstream(file) << yaml;
    return file;
}

TEST(HalfPrecisionCheckpoint, SeparatesInTheEngineAsTheFloat32CheckpointOfItsRoundedWeights)
{
    const auto dir = testing_sandbox::makeTempFolder("half-engine");
    torch::manual_seed(5);
    auto shipped = buildShippedModel(shippedConfig);
    pexora::writeWeightFile(*shipped.network, dir / "float32.ckpt");
    writeRoundedCopy(*shipped.network, dir / "rounded.ckpt");
    writeHalfCopy(dir / "float32.ckpt", dir / "float16.ckpt");
    for (const auto& item : pexora::readCheckpoint((dir / "float16.ckpt").string()))
        EXPECT_TRUE(!item.second.is_floating_point() || item.second.scalar_type() == torch::kHalf) << item.first;

    const auto t = torch::arange(22050, torch::kFloat) / 44100.0;
    const auto mixture =
        torch::stack({ 0.3 * torch::sin(t * 2 * M_PI * 110.0), 0.2 * torch::sin(t * 2 * M_PI * 3500.0) })
        + 0.05 * torch::randn({ 2, 22050 });
    pexora::writeStemFile(dir / "mix.wav", mixture, 44100, pexora::StemFormat::Wav);
    const auto separate = [&](const char* checkpoint) {
        const auto files = separateWithTheEngine(shippedConfig, dir / checkpoint, "bs_roformer", dir / "mix.wav");
        std::vector<torch::Tensor> stems;
        for (const auto& file : files)
            stems.push_back(pexora::readAudioFile(file).samples);
        EXPECT_EQ(stems.size(), 7u) << checkpoint;
        return stems.empty() ? torch::Tensor() : torch::stack(stems);
    };
    const auto half = separate("float16.ckpt");
    const auto rounded = separate("rounded.ckpt");
    const auto full = separate("float32.ckpt");
    ASSERT_TRUE(half.defined() && rounded.defined() && full.defined());
    const auto relative = [](const torch::Tensor& a, const torch::Tensor& b) {
        return ((a - b).norm() / b.norm()).item<double>();
    };
    // Widened once at load, the weights compute in float32 as the rounded ones
    // do; each engine fits its thread count to the machine's load, so sums may
    // run in another order.
    EXPECT_LT(relative(half, rounded), 1e-5);
    // The rounding itself moves the stems, a little.
    EXPECT_GT(relative(half, full), 1e-4);
    EXPECT_LT(relative(half, full), 0.01);
}

TEST(HalfPrecisionCheckpoint, ANewRunGrowsFromItAsFromTheFloat32CheckpointOfItsRoundedWeights)
{
    const auto dir = testing_sandbox::makeTempFolder("half-grow");
    torch::manual_seed(6);
    auto saved = buildShippedModel(shippedConfig).network;
    pexora::writeWeightFile(*saved, dir / "float32.ckpt");
    writeRoundedCopy(*saved, dir / "rounded.ckpt");
    writeHalfCopy(dir / "float32.ckpt", dir / "float16.ckpt");

    // Deeper mask heads: the growth rescales the saved heads' weights.
    const auto grownConfig =
        shippedConfigWith(dir, "mask_depth: 1\n  mask_expansion: 1", "mask_depth: 2\n  mask_expansion: 2");
    const auto grow = [&](const char* checkpoint) {
        torch::manual_seed(7);
        auto grown = buildShippedModel(grownConfig).network;
        growFromCheckpoint(*grown, dir / checkpoint);
        return grown;
    };
    const auto fromHalf = grow("float16.ckpt");
    const auto fromRounded = grow("rounded.ckpt");
    const auto expected = fromRounded->named_parameters();
    int64_t differing = 0;
    for (const auto& item : fromHalf->named_parameters())
    {
        EXPECT_EQ(item.value().scalar_type(), torch::kFloat) << item.key();
        if (!torch::equal(item.value(), expected[item.key()]))
            ++differing;
    }
    EXPECT_EQ(differing, 0);
}
}
