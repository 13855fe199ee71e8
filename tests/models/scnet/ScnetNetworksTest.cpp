/*
 * Builds both SCNet networks from small YAML configurations and checks them from the outside:
 * output shapes, independence of the chunks in a batch, layer sizes that follow from the options,
 * and the text of errors. Working networks are made with build, while faulty configurations go
 * through buildError, whose text is searched for the expected words. The error tests are tables in
 * which each row makes one edit to a fresh tinyConfig and lists what the message must contain. A
 * new option check is normally covered by adding a row.
 */
#include <gtest/gtest.h>
#include <torch/torch.h>

#include "ScnetTestSupport.h"
#include "models/scnet/ScnetModel.h"
#include "models/scnet/variant/ScnetVariantModel.h"

using namespace pexora;
using namespace scnet_test;

namespace
{
using Sizes = std::vector<int64_t>;
// Serves both as the configuration type passed to build and as the label in failure messages, so
// the loops below run the same checks on either network.
const char* const types[] = { "scnet", "scnet_variant" };

// An empty message stands for a configuration that was built without an error. The checks are
// non-fatal, so one failing row does not hide the rows after it, and the label tells which row it
// was.
void expectErrorMentions(const std::string& type, const YAML::Node& config, const std::vector<std::string>& words,
                         const std::string& label)
{
    const auto message = buildError(type, config);
    EXPECT_FALSE(message.empty()) << type << ", " << label << ": built";
    for (const auto& word : words)
        EXPECT_NE(message.find(word), std::string::npos) << type << ", " << label << ": " << message;
}
}

TEST(ScnetNetworks, SeparateIntoStemsOfTheInputsLength)
{
    torch::NoGradGuard noGrad;
    for (const auto* type : types)
    {
        auto network = build(type, tinyConfig(type));
        network->eval();
        // The lengths cover a single sample, an exact number of 16-sample hops (16 and 480), one
        // sample short of a hop (47) and an uneven rest (1000). The first two are also shorter
        // than half of the 64-point transform.
        for (int64_t length : { 1, 16, 47, 480, 1000 })
        {
            const auto out = network->separate(torch::randn({ 3, 2, length }));
            // The axes are chunk, stem, audio channel and sample; the padding added for the
            // transform must be gone again.
            EXPECT_EQ(out.sizes(), (Sizes { 3, 2, 2, length })) << type << " " << length;
            EXPECT_TRUE(torch::isfinite(out).all().item<bool>()) << type << " " << length;
        }
        auto single = tinyConfig(type);
        // The stem count is changed in both sections, because a model section that disagrees with
        // the selected stems is refused when the network is built.
        single["training"]["instruments"] = YAML::Load("[kick]");
        if (std::string(type) == "scnet")
            single["model"]["stem_names"] = YAML::Load("[kick]");
        else
            single["model"]["stem_count"] = 1;
        // The stem axis has to stay in place with length 1 when there is just one stem.
        EXPECT_EQ(build(type, single)->separate(torch::randn({ 2, 2, 100 })).sizes(), (Sizes { 2, 1, 2, 100 })) << type;
    }
}

TEST(ScnetNetworks, EveryChunkIsSeparatedOnItsOwn)
{
    torch::NoGradGuard noGrad;
    for (const auto* type : types)
    {
        auto network = build(type, tinyConfig(type));
        network->eval();
        const auto batch = torch::randn({ 3, 2, 300 });
        // Chunks and audio channels share one batch axis during the transform, so a wrong
        // regrouping afterwards would swap signal between chunks. The comparison has a tolerance
        // because batched arithmetic may round differently.
        const auto together = network->separate(batch);
        for (int64_t b = 0; b < 3; ++b)
            EXPECT_TRUE(torch::allclose(together[b], network->separate(batch.slice(0, b, b + 1))[0], 1e-4, 1e-5))
                << type << " chunk " << b;
    }
}

TEST(ScnetNetworks, TheVariantTakesASingleSignal)
{
    torch::NoGradGuard noGrad;
    // The concrete type is needed to call forward directly with a signal that has no batch axis.
    // The result gains one of length 1 in front of stems, channels and samples.
    auto network = std::dynamic_pointer_cast<ScnetVariantModel>(build("scnet_variant", tinyConfig("scnet_variant")));
    ASSERT_TRUE(network);
    EXPECT_EQ(network->forward(torch::randn({ 2, 50 })).sizes(), (Sizes { 1, 2, 2, 50 }));
}

TEST(ScnetNetworks, ABatchOfTheWrongChannelCountIsRefusedNamingBothCounts)
{
    torch::NoGradGuard noGrad;
    for (const auto* type : types)
    {
        auto network = build(type, tinyConfig(type));
        // Caught by hand rather than with EXPECT_THROW, as the wording matters too: it must give
        // the expected channel count and the full shape received.
        try
        {
            // Four mono chunks would regroup into two stereo ones.
            network->separate(torch::randn({ 4, 1, 200 }));
            // FAIL leaves the test function at once, so the second network is not tried after the
            // first has failed here.
            FAIL() << type << ": accepted one channel";
        }
        catch (const std::invalid_argument& e)
        {
            const std::string message = e.what();
            EXPECT_NE(message.find("2 channels"), std::string::npos) << message;
            EXPECT_NE(message.find("[4, 1, 200]"), std::string::npos) << message;
        }
    }
}

TEST(ScnetNetworks, TheNetworksLayersFollowTheirOptions)
{
    auto scnet = std::dynamic_pointer_cast<ScnetModel>(build("scnet", tinyConfig("scnet")));
    ASSERT_TRUE(scnet);
    // Fatal checks, because the indexing below would go out of range with fewer levels.
    ASSERT_EQ(scnet->encoder_blocks->size(), 2u);
    ASSERT_EQ(scnet->decoder_stages->size(), 2u);
    // A decoder stage is a sequence of the skip merge and the up-sampler, hence index 1. The
    // captured pointer must outlive the calls.
    auto upsampler = [&](size_t j) {
        return (*scnet->decoder_stages[j]->as<torch::nn::Sequential>())[1]->as<BandUpsampler>();
    };
    // Deepest first: 16 -> 8, then 8 -> 4 x 2 stems.
    EXPECT_EQ(upsampler(0)->band_deconvs[0]->as<torch::nn::ConvTranspose2d>()->weight.sizes(), (Sizes { 16, 8, 3, 1 }));
    // The weight layout is input channels, output channels, kernel height, kernel width. The last
    // stage puts out 4 spectrum channels for each of 2 stems, 8 in all.
    EXPECT_EQ(upsampler(1)->band_deconvs[2]->as<torch::nn::ConvTranspose2d>()->weight.sizes(), (Sizes { 8, 8, 4, 1 }));
    EXPECT_EQ(scnet->band_settings[1].first, "middle_band");
    EXPECT_EQ(scnet->separation_stack->layer_count, 2);

    auto variant = std::dynamic_pointer_cast<ScnetVariantModel>(build("scnet_variant", tinyConfig("scnet_variant")));
    ASSERT_TRUE(variant);
    ASSERT_EQ(variant->decoder_layers->size(), 2u);
    auto* deepest = variant->decoder_layers[0]->as<SparseUpsampleDecoder>();
    auto* last = variant->decoder_layers[1]->as<SparseUpsampleDecoder>();
    // 33 bins: level 0 bands 8 + 25 rows -> 8 + 7; level 1 bands 3 + 12 -> 3 + 3.
    EXPECT_EQ(deepest->band_blocks[1]->as<BandUpsampleBlock>()->interval, (Interval<int64_t> { 3, 6 }));
    // Intervals count rows of the joined, reduced tensor: 25 rows at stride 4 become int(24 / 4 +
    // 1) = 7, placed after the 8 rows of the lower band.
    EXPECT_EQ(last->band_blocks[1]->as<BandUpsampleBlock>()->interval, (Interval<int64_t> { 8, 15 }));
    EXPECT_EQ(last->band_blocks[0]->as<BandUpsampleBlock>()->upsample->conv->weight.sizes(), (Sizes { 8, 8, 1, 1 }));
    // band_kernel_sizes counts each band's time blocks.
    auto* branch = variant->encoder_layers[0]->as<SubbandSplitEncoderLayer>()->branches[1]->as<SubbandEncoderBranch>();
    EXPECT_EQ(branch->conv_blocks->size(), 1u);
    // For each band, one minus its rows at level 1 over its rows at level 0, averaged over the
    // bands: (0.625 + 0.52) / 2 = 0.5725.
    EXPECT_DOUBLE_EQ(variant->gcr, (1 - 3.0 / 8 + 1 - 12.0 / 25) / 2);
}

TEST(ScnetNetworks, OptionErrorsNameTheOption)
{
    // Rows cover unknown names, missing required options and values of the wrong type. Each
    // message has to contain all the listed pieces, so changing its wording means changing the
    // row.
    const struct
    {
        const char* type;
        const char* option;
        const char* value; // YAML; "~delete" removes the option
        std::vector<std::string> mentions;
    } cases[] = {
        { "scnet", "bogus", "1", { "unknown option 'bogus'" } },
        { "scnet", "band_shares", "[0.25, fast, 0.5]", { "band_shares", "list of numbers" } },
        { "scnet", "stem_names", "kick", { "stem_names", "list of texts" } },
        { "scnet", "level_widths", "[4, 8.5]", { "level_widths", "list of integers" } },
        { "scnet", "transform_flag", "maybe", { "transform_flag" } },
        { "scnet_variant", "bogus", "1", { "unknown option 'bogus'" } },
        { "scnet_variant", "fft_size", "~delete", { "missing required option 'fft_size'" } },
        { "scnet_variant", "stem_count", "~delete", { "missing required option 'stem_count'" } },
        { "scnet_variant", "band_split_ratios", "[0.25, x]", { "band_split_ratios", "list of numbers" } },
        { "scnet_variant", "window_function", "sine", { "window_function" } },
        { "scnet_variant", "use_external_block", "yes please", { "use_external_block" } },
        { "scnet_variant", "external_option_3", "[1]", { "external_option_3" } },
    };
    for (const auto& c : cases)
    {
        // Copies of a YAML::Node refer to the same tree, so edits to one shared configuration
        // would carry over into the next row.
        auto config = tinyConfig(c.type);
        // Wrapped in a string because comparing two character pointers would compare addresses.
        if (std::string(c.value) == "~delete")
            config["model"].remove(c.option);
        else
            config["model"][c.option] = YAML::Load(c.value);
        expectErrorMentions(c.type, config, c.mentions, c.option);
    }
}

TEST(ScnetNetworks, ConfigurationsThatCouldOnlyFailLaterAreRefused)
{
    // Each row is readable YAML that breaks a rule between values. A stack_reduction of 16 leaves
    // int(8 / 16) = 0 hidden channels, and the ratios 0.7, 0.2 and 0.1 add up to slightly less
    // than 1 in binary. With kernel 1 at stride 2, 12 rows shrink to 6 and grow back to just 11.
    const struct
    {
        const char* type;
        const char* edits; // YAML mapping merged into the model section
        std::vector<std::string> mentions;
    } cases[] = {
        { "scnet", "{level_widths: [6, 8, 16]}", { "level_widths[0] is 6", "audio_channel_count" } },
        { "scnet", "{separation_layer_count: 3}", { "separation_layer_count must be even" } },
        { "scnet", "{band_shares: [0.25, 0.75, 0.1]}", { "band_shares[0] + band_shares[1]" } },
        { "scnet", "{band_shares: [0, 0.5, 0.5]}", { "band_shares[0]" } },
        { "scnet", "{band_shares: [0.5, 1.5, 0.5]}", { "band_shares[1]" } },
        { "scnet", "{band_shares: [0.25, 0.5]}", { "three entries" } },
        { "scnet", "{stack_depths: [1, 1]}", { "stack_depths" } },
        { "scnet", "{stack_kernel_length: 4}", { "stack_kernel_length must be odd" } },
        { "scnet", "{stack_reduction: 16}", { "no hidden channels" } },
        { "scnet", "{transform_size: 2, window_samples: 2, hop_samples: 1}", { "highest_band has no rows" } },
        { "scnet", "{band_kernels: [3, 1, 4]}", { "cannot be up-sampled" } },
        { "scnet", "{window_samples: 128}", { "window_samples" } },
        { "scnet", "{stem_names: [kick, snare, hh]}", { "'stem_names' gives 3 stems", "selects 2" } },
        { "scnet_variant", "{channel_sizes: [5, 8, 16]}", { "channel_sizes[0] is 5" } },
        { "scnet_variant", "{dual_path_layer_count: 1}", { "dual_path_layer_count must be even" } },
        { "scnet_variant",
          "{band_split_ratios: [0.75, 0.25, 0.0], band_strides: [1, 4, 1], band_kernel_sizes: [1, 1, 1]}",
          { "band 2 has no rows" } },
        { "scnet_variant",
          "{band_split_ratios: [0.7, 0.2, 0.1], band_strides: [1, 1, 1], band_kernel_sizes: [1, 1, 1]}",
          { "band_split_ratios", "exactly 1" } },
        { "scnet_variant", "{band_strides: [1]}", { "band_split_ratios [0.25, 0.75] and band_strides [1]" } },
        { "scnet_variant", "{channel_sizes: [4, 2, 16]}", { "channel_sizes[1]", "no hidden channels" } },
        { "scnet_variant", "{fft_size: 4, window_length: 4, hop_length: 1}", { "has no rows" } },
        { "scnet_variant", "{stem_count: 7}", { "'stem_count' gives 7 stems", "selects 2" } },
        { "scnet_variant", "{use_external_block: true}", { "use_external_block" } },
    };
    for (const auto& c : cases)
    {
        auto config = tinyConfig(c.type);
        // Options not named in the edit keep their tinyConfig values. Rows that shrink the
        // transform therefore shrink the window and hop as well, so that the window still fits and
        // the empty band is what gets reported.
        for (const auto& entry : YAML::Load(c.edits))
            config["model"][entry.first.as<std::string>()] = entry.second;
        expectErrorMentions(c.type, config, c.mentions, c.edits);
    }
}
