/*
 * Checks that a network built larger than a saved one starts out with the saved one's output, to
 * rounding or within a set error, and can still learn. Each test builds networks from edited
 * copies of the shipped YAML, saves one as a checkpoint and passes it to growFromCheckpoint with a
 * network of another size. The parameterised suite covers added layers, width and mask heads; the
 * other tests look at the gradients of added channels and at the refusal of a checkpoint wider
 * than the network.
 */
#include "common/TestSandbox.h"
#include "train/NetworkGrowth.h"
#include "train/ShippedModel.h"
#include "training/trainer/WeightFile.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>

using namespace drumtraining;

namespace
{
// The shipped configuration with one model entry changed.
std::filesystem::path shippedConfigWith(const std::string& entry, const std::string& replacement)
{
    std::ifstream in(std::filesystem::path(PEXORA_SHIPPED_RESOURCES) / "pexora.yaml");
    std::stringstream text;
    text << in.rdbuf();
    auto yaml = text.str();
    // The search is plain text and takes the first occurrence, so the entry has to be spelled and
    // spaced as in the shipped file. If it is absent, the failure is recorded and replace then
    // throws std::out_of_range.
    const auto at = yaml.find(entry);
    EXPECT_NE(at, std::string::npos) << entry;
    yaml.replace(at, entry.size(), replacement);
    // The counter keeps file names apart, config0.yaml then config1.yaml, whether or not the
    // folder is a new one.
    static int count = 0;
    const auto file = testing_sandbox::makeTempFolder("grow") / ("config" + std::to_string(count++) + ".yaml");
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(file) << yaml;
    return file;
}

// An entry of the shipped network's model section.
int64_t shippedModelEntry(const std::string& key)
{
    return YAML::LoadFile((std::filesystem::path(PEXORA_SHIPPED_RESOURCES) / "pexora.yaml").string())["model"][key]
        .as<int64_t>();
}
// "key: value" of the shipped configuration, and the same with value + more.
std::string shippedEntry(const std::string& key, int64_t more = 0)
{
    // For a shipped value of 4, more = 1 gives "key: 5".
    return key + ": " + std::to_string(shippedModelEntry(key) + more);
}
// Channels the widened network adds.
constexpr int64_t addedChannels = 32;
// Read during static initialisation, before main: a missing file or key would throw there and end
// the whole program, not fail one test.
const int64_t shippedWidth = shippedModelEntry("width");
const std::string shippedWidthEntry = shippedEntry("width");
const std::string widerEntry = shippedEntry("width", addedChannels);
// Band mask heads of one linear layer, and of two with twice the hidden width.
const std::string shippedMaskEntry = "mask_depth: 1\n  mask_expansion: 1";
// Both keys change in one replacement, so the shipped file has to keep them on neighbouring lines
// with this indent and the value 1.
const std::string deeperMaskEntry = "mask_depth: 2\n  mask_expansion: 2";

}

// One case of the suite: entry is the text looked for in the configuration and deeper is what
// replaces it.
struct Growth
{
    std::string entry;
    std::string deeper;
    // Becomes the test's suffix, so it has to be unique in the suite and hold only letters, digits
    // and underscores.
    std::string name;
    // Largest error relative to the saved network's output; zero: the same
    // output to rounding.
    double relativeError = 0.0;
};

class NetworkGrowthTest : public testing::TestWithParam<Growth>
{
};

TEST_P(NetworkGrowthTest, GrownNetworkStartsOutComputingTheSavedOne)
{
    torch::manual_seed(3);
    // Replacing the entry by itself leaves the text as shipped but still checks that the entry is
    // there.
    const auto shallowConfig = shippedConfigWith(GetParam().entry, GetParam().entry);
    auto shallow = buildShippedModel(shallowConfig).network;
    const auto saved = testing_sandbox::makeTempFolder("grow") / "shallow.ckpt";
    pexora::writeWeightFile(*shallow, saved);

    auto deep = buildShippedModel(shippedConfigWith(GetParam().entry, GetParam().deeper)).network;
    // The return value counts single weights the checkpoint did not supply, not tensors: a 4 by 4
    // matrix widened to 6 by 4 would add 8.
    const auto fresh = growFromCheckpoint(*deep, saved);
    int64_t shallowCount = 0, deepCount = 0;
    for (const auto& p : shallow->parameters())
        shallowCount += p.numel();
    for (const auto& p : deep->parameters())
        deepCount += p.numel();
    EXPECT_EQ(fresh, deepCount - shallowCount);
    // If the replacement had added nothing, the comparison of outputs would prove nothing.
    ASSERT_GT(fresh, 0);

    shallow->eval();
    deep->eval();
    const auto mixture = torch::randn({ 1, 2, 8192 }) * 0.1;
    // Declared outside the block to outlive it; the guard inside has to end before the training
    // step, which needs gradients recorded.
    torch::Tensor expected;
    {
        torch::NoGradGuard noGrad;
        expected = shallow->forward(mixture);
        const auto grown = deep->forward(mixture);
        // Zero is the untouched default and selects the strict comparison. Otherwise the norm of
        // the error is divided by that of the saved network's output, so 0.02 allows under 2
        // percent.
        if (GetParam().relativeError == 0.0)
            EXPECT_TRUE(torch::allclose(grown, expected, 1e-5, 1e-6));
        else
            EXPECT_LT(((grown - expected).norm() / expected.norm()).item<double>(), GetParam().relativeError);
    }

    // The new layers are not dead: a training step moves the output.
    deep->train();
    // SGD without momentum or weight decay moves a weight by its gradient alone, so weights with
    // zero gradient stay put.
    torch::optim::SGD optimizer(deep->parameters(), 0.1);
    const auto target = torch::randn({ 1, 7, 2, 8192 }) * 0.1;
    deep->forwardWithLossParts(mixture, target).total.backward();
    optimizer.step();
    deep->eval();
    torch::NoGradGuard noGrad;
    EXPECT_FALSE(torch::allclose(deep->forward(mixture), expected, 1e-5, 1e-6));
}

INSTANTIATE_TEST_SUITE_P(
    Larger, NetworkGrowthTest,
    testing::Values(Growth { shippedEntry("group_count"), shippedEntry("group_count", 1), "MoreGroups" },
                    Growth { shippedEntry("time_depth"), shippedEntry("time_depth", 1), "DeeperTimeStacks" },
                    Growth { shippedWidthEntry, widerEntry, "WiderTokens" },
                    Growth { shippedMaskEntry, deeperMaskEntry, "DeeperWiderMaskHeads", 0.02 }),
    [](const testing::TestParamInfo<Growth>& test) { return test.param.name; });

TEST(NetworkGrowth, NewChannelsOfAWiderNetworkLearn)
{
    torch::manual_seed(4);
    auto narrow = buildShippedModel(shippedConfigWith(shippedWidthEntry, shippedWidthEntry)).network;
    const auto saved = testing_sandbox::makeTempFolder("grow") / "narrow.ckpt";
    pexora::writeWeightFile(*narrow, saved);
    auto wide = buildShippedModel(shippedConfigWith(shippedWidthEntry, widerEntry)).network;
    growFromCheckpoint(*wide, saved);
    const auto parameters = wide->named_parameters();
    // These are handles to the network's own tensors, so the gradients that backward fills in
    // later show up here. The names follow the module tree and have to change with it.
    const auto bandRows = parameters["band_split.band_projections.0.1.weight"];
    const auto outputRows = parameters["layers.0.0.layers.0.0.output_projection.0.weight"];
    // Rows from shippedWidth on are the added ones: for a shipped width of 64, rows 64 to 95. They
    // have to be exactly zero.
    EXPECT_EQ(bandRows.narrow(0, shippedWidth, addedChannels).abs().sum().item<double>(), 0.0);

    // The new channels start at zero but not stuck there: the gradient reaches
    // the rows that feed them.
    wide->train();
    const auto mixture = torch::randn({ 1, 2, 8192 }) * 0.1;
    const auto target = torch::randn({ 1, 7, 2, 8192 }) * 0.1;
    wide->forwardWithLossParts(mixture, target).total.backward();
    EXPECT_GT(bandRows.grad().narrow(0, shippedWidth, addedChannels).abs().sum().item<double>(), 0.0);
    EXPECT_GT(outputRows.grad().narrow(0, shippedWidth, addedChannels).abs().sum().item<double>(), 0.0);
}

TEST(NetworkGrowth, RefusesWeightsTheNetworkCannotHold)
{
    auto wide = buildShippedModel(shippedConfigWith(shippedWidthEntry, widerEntry)).network;
    const auto saved = testing_sandbox::makeTempFolder("grow") / "wide.ckpt";
    pexora::writeWeightFile(*wide, saved);
    auto shipped = buildShippedModel(shippedConfigWith(shippedWidthEntry, shippedWidthEntry)).network;
    try
    {
        growFromCheckpoint(*shipped, saved);
        // Reached only if nothing was thrown.
        FAIL() << "mis-shaped weights were accepted";
    }
    catch (const std::runtime_error& e)
    {
        const std::string message = e.what();
        // For a shipped width of 64 the text would read "(checkpoint [96], model [64])".
        EXPECT_NE(message.find("mis-shaped keys:"), std::string::npos) << message;
        // The report names the first few in the network's order, with both shapes.
        const auto shapes = "layers.0.0.layers.0.0.norm.gain (checkpoint ["
                            + std::to_string(shippedWidth + addedChannels) + "], model [" + std::to_string(shippedWidth)
                            + "])";
        EXPECT_NE(message.find(shapes), std::string::npos) << message;
    }
}
