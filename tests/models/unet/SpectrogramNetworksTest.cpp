#include <gtest/gtest.h>

#include "UnetTestSupport.h"
#include "models/unet/TfcTdfNetwork.h"

using namespace pexora;
using namespace unet_test;

namespace
{
struct StemCase
{
    const char* name;
    const char* stems;
    const char* target;
    std::vector<int64_t> shape; // for a batch of 3 chunks
};

const StemCase stemCases[] = {
    { "target stem", "[kick, snare, hh]", "snare", { 3, 2, tinyChunk } },
    { "one stem", "[kick]", "null", { 3, 2, tinyChunk } },
    { "seven stems", "[kick, snare, hh, toms, ride, crash, other]", "null", { 3, 7, 2, tinyChunk } },
};

YAML::Node withStems(const std::string& type, const StemCase& c)
{
    auto config = tinyConfig(type);
    config["training"]["instruments"] = YAML::Load(c.stems);
    config["training"]["target_instrument"] = YAML::Load(c.target);
    return config;
}

std::string failureOf(const std::string& type, const YAML::Node& config)
{
    try
    {
        build(type, config);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "built";
}
}

TEST(SpectrogramNetworks, OutputShapesFollowTheStemSelection)
{
    torch::manual_seed(0);
    for (const auto& type : modelTypes())
        for (const auto& c : stemCases)
        {
            auto network = build(type, withStems(type, c));
            network->eval();
            torch::NoGradGuard noGrad;
            EXPECT_EQ(network->separate(torch::randn({ 3, 2, tinyChunk })).sizes().vec(), c.shape)
                << type << ": " << c.name;
            auto one = c.shape;
            one[0] = 1;
            EXPECT_EQ(network->separate(torch::randn({ 1, 2, tinyChunk })).sizes().vec(), one)
                << type << ": " << c.name;
        }
}

// With the entry features gated away, an output head that passes the folded
// mixture through (relu(m) - relu(-m) = m) scaled by the stem number returns
// stem s as (s + 1) x the input: any error of folding, plane order or stem
// axis shows.
TEST(SpectrogramNetworks, AHeadCopyingTheMixtureReturnsTheInputPerStem)
{
    torch::manual_seed(2);
    for (const auto& type : modelTypes())
    {
        auto config = withStems(type, stemCases[2]);
        config["model"]["channel_count"] = 16; // two copies of the 8 folded channels
        auto network = build(type, config);
        network->eval();
        torch::NoGradGuard noGrad;
        auto params = network->named_parameters();
        const int64_t d = 8, w = 16, stems = 7;
        auto first = params["output_head.0.weight"];
        auto second = params["output_head.2.weight"];
        ASSERT_EQ(first.sizes(), (std::vector<int64_t> { w, w + d, 1, 1 })) << type;
        ASSERT_EQ(second.sizes(), (std::vector<int64_t> { stems * d, w, 1, 1 })) << type;
        first.zero_();
        second.zero_();
        for (int64_t i = 0; i < d; ++i)
        {
            first[i][i] = 1.0; // the mixture comes first in the head's input
            first[d + i][i] = -1.0;
            for (int64_t s = 0; s < stems; ++s)
            {
                second[s * d + i][i] = static_cast<double>(s + 1);
                second[s * d + i][d + i] = -static_cast<double>(s + 1);
            }
        }
        auto x = torch::randn({ 2, 2, tinyChunk });
        x[0][1] *= 0.25; // channels differ
        const auto y = network->separate(x);
        ASSERT_EQ(y.sizes(), (std::vector<int64_t> { 2, stems, 2, tinyChunk })) << type;
        for (int64_t s = 0; s < stems; ++s)
            EXPECT_LT((y.select(1, s) - x * (s + 1)).abs().max().item<double>(), 1e-3 * (s + 1))
                << type << " stem " << s;
    }
}

TEST(SpectrogramNetworks, ABatchOfAnotherChannelCountIsRefusedNamingBoth)
{
    for (const auto& type : modelTypes())
    {
        auto network = build(type, tinyConfig(type));
        torch::NoGradGuard noGrad;
        try
        {
            network->separate(torch::randn({ 1, 1, tinyChunk }));
            ADD_FAILURE() << type << " took a mono batch";
        }
        catch (const std::invalid_argument& e)
        {
            const std::string message = e.what();
            EXPECT_NE(message.find("has 1 audio channels"), std::string::npos) << message;
            EXPECT_NE(message.find("channel_count is 2"), std::string::npos) << message;
        }
    }
}

TEST(SpectrogramNetworks, OptionErrorsNameTheOption)
{
    const struct
    {
        const char* name;
        const char* type; // nullptr: every type
        std::function<void(YAML::Node&)> edit;
        const char* mentions;
    } cases[] = {
        { "missing model option", nullptr, [](YAML::Node& c) { c["model"].remove("subband_count"); }, "subband_count" },
        { "unknown model option", nullptr, [](YAML::Node& c) { c["model"]["bogus"] = 1; }, "bogus" },
        { "missing audio option", nullptr, [](YAML::Node& c) { c["audio"].remove("kept_bins"); }, "kept_bins" },
        { "unknown audio option", nullptr, [](YAML::Node& c) { c["audio"]["sample_rat"] = 1; }, "sample_rat" },
        { "mistyped option", nullptr, [](YAML::Node& c) { c["model"]["channel_count"] = "wide"; }, "channel_count" },
        { "chunk of part hops", nullptr, [](YAML::Node& c) { c["audio"]["chunk_size"] = 316; }, "chunk_size" },
        { "kept bins beyond the transform", nullptr, [](YAML::Node& c) { c["audio"]["kept_bins"] = 66; }, "kept_bins" },
        { "kept bins of part sub-bands", nullptr, [](YAML::Node& c) { c["audio"]["kept_bins"] = 63; }, "kept_bins" },
        { "hop the window cannot invert", nullptr,
          [](YAML::Node& c) {
              c["audio"]["hop_size"] = 126;
              c["audio"]["chunk_size"] = 126 * 15;
          },
          "hop" },
        { "unknown activation", nullptr, [](YAML::Node& c) { c["model"]["activation_kind"] = "tanh"; }, "'tanh'" },
        { "missing stem list", nullptr, [](YAML::Node& c) { c["training"].remove("instruments"); }, "instruments" },
        { "missing tfc option", "tfc_tdf", [](YAML::Node& c) { c["model"].remove("tdf_reduction"); }, "tdf_reduction" },
        { "rows not divisible", "tfc_tdf", [](YAML::Node& c) { c["audio"]["kept_bins"] = 60; }, "30 rows" },
        { "frames not divisible", "tfc_tdf", [](YAML::Node& c) { c["audio"]["chunk_size"] = 21 * 14; }, "15 frames" },
        { "tdf width reduced to nothing", "tfc_tdf", [](YAML::Node& c) { c["model"]["tdf_reduction"] = 9; },
          "tdf_reduction" },
        { "bad scale factors", "tfc_tdf", [](YAML::Node& c) { c["model"]["scale_factors"] = YAML::Load("[2]"); },
          "scale_factors" },
        { "missing decoder kind", "segmentation_mask", [](YAML::Node& c) { c["model"].remove("decoder_kind"); },
          "decoder_kind" },
        { "decoder kind in other case", "segmentation_mask", [](YAML::Node& c) { c["model"]["decoder_kind"] = "UNet"; },
          "'UNet' names no architecture" },
        { "unknown encoder", "segmentation_mask_variant",
          [](YAML::Node& c) { c["model"]["architecture_setting"] = "resnet34"; }, "architecture_setting" },
        { "options section not a mapping", "segmentation_mask", [](YAML::Node& c) { c["unet_options"] = 5; },
          "unet_options" },
        { "options section repeating a fixed setting", "segmentation_mask",
          [](YAML::Node& c) { c["unet_options"]["output_channels"] = 3; }, "'output_channels' twice" },
        { "unknown architecture setting", "segmentation_mask_variant",
          [](YAML::Node& c) { c["unet_options"]["depth"] = 3; }, "'depth'" },
        { "segmentation option on the UperNet", "uper_swin_mask",
          [](YAML::Node& c) { c["model"]["decoder_kind"] = "unet"; }, "decoder_kind" },
    };
    for (const auto& c : cases)
        for (const auto& type : modelTypes())
        {
            if (c.type && type != c.type)
                continue;
            auto config = tinyConfig(type);
            c.edit(config);
            const auto message = failureOf(type, config);
            EXPECT_NE(message.find(c.mentions), std::string::npos) << type << ", " << c.name << ": " << message;
        }
}

TEST(SpectrogramNetworks, AnAbsentOptionsSectionGivesTheArchitectureDefaults)
{
    for (const char* type : { "segmentation_mask", "segmentation_mask_variant" })
    {
        auto config = tinyConfig(type);
        config.remove("unet_options");
        auto network = build(type, config);
        // Default widths: 16 encoder channels at the top level.
        EXPECT_EQ(network->named_parameters()["decoder.encoder.stages.0.0.weight"].size(0), 16) << type;
        config["unet_options"] = YAML::Node(YAML::NodeType::Null);
        EXPECT_NO_THROW(build(type, config)) << type;
    }
}

TEST(SpectrogramNetworks, EveryArchitectureKindMapsItsImageToTheSameShape)
{
    torch::manual_seed(3);
    for (const char* type : { "segmentation_mask", "segmentation_mask_variant" })
        for (const char* kind : { "unet", "unet_plus_plus", "ma_net", "link_net", "fpn", "psp_net", "deeplab_v3",
                                  "deeplab_v3_plus", "pan" })
        {
            auto config = tinyConfig(type);
            config["model"]["decoder_kind"] = kind;
            auto network = build(type, config);
            network->eval();
            torch::NoGradGuard noGrad;
            EXPECT_EQ(network->separate(torch::randn({ 1, 2, tinyChunk })).sizes(),
                      (std::vector<int64_t> { 1, 2, 2, tinyChunk }))
                << type << " " << kind;
        }
}

TEST(TfcTdfNetwork, WidthsAndChannelsPerScale)
{
    auto config = tinyConfig("tfc_tdf");
    config["audio"]["fft_size"] = 2048;
    config["audio"]["hop_size"] = 512;
    config["audio"]["kept_bins"] = 1024;
    config["audio"]["chunk_size"] = 512 * 127;
    config["model"]["scale_count"] = 3;
    config["model"]["channel_count"] = 16;
    config["model"]["channel_step"] = 8;
    config["model"]["tdf_reduction"] = 64;
    TfcTdfNetwork network { SeparationConfig(config) };
    auto p = network.named_parameters();
    auto shape = [&](const std::string& name) { return p[name].sizes().vec(); };
    // Encoder blocks at 16, 24, 32 channels over widths 512, 256, 128; middle 40 over 64.
    const std::vector<std::pair<int64_t, int64_t>> encoder { { 16, 512 }, { 24, 256 }, { 32, 128 } };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto prefix = "encoder_stages." + std::to_string(i) + ".";
        EXPECT_EQ(shape(prefix + "stage_block.units.0.first_tfc.2.weight"),
                  (std::vector<int64_t> { encoder[i].first, encoder[i].first, 3, 3 }));
        EXPECT_EQ(shape(prefix + "stage_block.units.0.tdf_path.2.weight"),
                  (std::vector<int64_t> { encoder[i].second / 64, encoder[i].second }));
        EXPECT_EQ(shape(prefix + "downsample.layers.2.weight"),
                  (std::vector<int64_t> { encoder[i].first + 8, encoder[i].first, 2, 2 }));
    }
    EXPECT_EQ(shape("middle_block.units.0.first_tfc.2.weight"), (std::vector<int64_t> { 40, 40, 3, 3 }));
    EXPECT_EQ(shape("middle_block.units.0.tdf_path.5.weight"), (std::vector<int64_t> { 64, 1 }));
    // Decoder: up 40->32, 32->24, 24->16; blocks take 64, 48, 32 over widths 128, 256, 512.
    const std::vector<std::tuple<int64_t, int64_t, int64_t>> decoder { { 40, 32, 128 },
                                                                       { 32, 24, 256 },
                                                                       { 24, 16, 512 } };
    for (size_t j = 0; j < 3; ++j)
    {
        const auto [in, out, width] = decoder[j];
        const auto prefix = "decoder_stages." + std::to_string(j) + ".";
        EXPECT_EQ(shape(prefix + "upsample.layers.2.weight"), (std::vector<int64_t> { in, out, 2, 2 }));
        EXPECT_EQ(shape(prefix + "stage_block.units.0.first_tfc.2.weight"),
                  (std::vector<int64_t> { out, 2 * out, 3, 3 }));
        EXPECT_EQ(shape(prefix + "stage_block.units.0.tdf_path.2.weight"),
                  (std::vector<int64_t> { width / 64, width }));
    }
    EXPECT_EQ(shape("entry_conv.weight"), (std::vector<int64_t> { 16, 8, 1, 1 }));
    EXPECT_EQ(shape("output_head.0.weight"), (std::vector<int64_t> { 16, 24, 1, 1 }));
    EXPECT_EQ(shape("output_head.2.weight"), (std::vector<int64_t> { 16, 16, 1, 1 })); // 2 stems x 8

    // 1000 bins: 500 rows shrink to 250, 125, 62 and could not meet their skips.
    config["audio"]["kept_bins"] = 1000;
    try
    {
        TfcTdfNetwork refused { SeparationConfig(config) };
        ADD_FAILURE() << "1000 kept bins accepted";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("500 rows"), std::string::npos) << e.what();
    }
}

TEST(TfcTdfNetwork, NoScalesLeaveOnlyTheMiddleBlock)
{
    auto config = tinyConfig("tfc_tdf");
    config["model"]["scale_count"] = 0;
    auto network = build("tfc_tdf", config);
    for (const auto& p : network->named_parameters())
        EXPECT_TRUE(p.key().rfind("entry_conv", 0) == 0 || p.key().rfind("middle_block", 0) == 0
                    || p.key().rfind("output_head", 0) == 0)
            << p.key();
    torch::NoGradGuard noGrad;
    EXPECT_EQ(network->separate(torch::randn({ 1, 2, tinyChunk })).sizes(),
              (std::vector<int64_t> { 1, 2, 2, tinyChunk }));
}
