/*
 * Drives the model factory with hostile and ordinary configurations and checks that each is either
 * built or refused for the expected reason. A table row gives a model type, a shipped YAML file,
 * the options to change in it and the text expected in the refusal. The parent process applies the
 * changes, then a child with limited address space and time builds the network and answers with a
 * short string, which the parent judges. The last test registers a builder of its own to reach the
 * memory count kept during building, which checks on the options alone would not exercise.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/BoundedChild.h"
#include "common/ChildReply.h"
#include "common/TestSandbox.h"
#include "service/ModelFactory.h"
#include "TestNetworks.h"

using namespace std::chrono_literals;

namespace
{
// Far less than any refused configuration would take, and more than any
// admitted one that is built here needs.
constexpr long long addressSpaceCap = 1LL << 30;

// One edit to a loaded configuration. Edits are applied in list order, so a later edit of the same
// option wins. The mel rows need two: one drops band_widths, the other sets the option under test.
struct Override
{
    std::string path; // "section.option"
    // Because the text is parsed, "0" becomes a scalar and "[1, 1]" a sequence. To set an option
    // to an empty string, the text itself would have to contain a pair of quotes, since a bare ""
    // means removal.
    std::string yaml; // the value, as YAML; "" removes the option
};

// One row of the table. Its plain pointers refer to string literals, which live as long as the
// program, so a row can be copied freely. Text built at run time, such as the result of ones(),
// belongs in the overrides, which own their strings.
struct HostileCase
{
    // Appears in the failure trace and in the timing output, so keep it unique; two rows with one
    // name could not be told apart there.
    const char* name;
    const char* modelType;
    // File name under engine/resources. It need not match the model type: the mel_band_roformer
    // rows start from pexora.yaml, the file the bs_roformer rows use.
    const char* resource;
    std::vector<Override> overrides;
    // Mostly the name of the option to blame, but some rows over the memory budget expect "2.0 GB
    // at most" instead. The option named need not be the one overridden: changing
    // training.instruments is refused under stem_count or stem_names.
    const char* refusalMentions; // nullptr: the configuration is built
};

// Loads the row's file afresh and edits only the tree in memory, so the edits of one row can't
// carry over into the next and the shipped file stays as it is.
YAML::Node configurationFor(const HostileCase& c)
{
    // LoadFile throws if the file can't be read or parsed. That happens in the parent, so it shows
    // as a test failure and not as a refusal by the factory.
    auto root = YAML::LoadFile(testing_sandbox::environment("VORAMI_SOURCE_DIR") + "/engine/resources/" + c.resource);
    for (const auto& o : c.overrides)
    {
        // Splits at the first dot: "model.hop_size" gives section "model" and option "hop_size".
        // The dot is required. Without one, npos + 1 wraps to 0 and the whole path would serve as
        // both section and option.
        const auto dot = o.path.find('.');
        // A YAML::Node is a handle to shared data, not a deep copy, so edits made through section
        // show up in the root that is returned.
        auto section = root[o.path.substr(0, dot)];
        // Removal makes the option absent, which is different from present but null. The other
        // branch replaces an existing value, or adds the option if the file lacks it.
        if (o.yaml.empty())
            section.remove(o.path.substr(dot + 1));
        else
            section[o.path.substr(dot + 1)] = YAML::Load(o.yaml);
    }
    return root;
}

// Writes a YAML list of count ones: ones(3) gives "[1, 1, 1]". A count of zero or less skips the
// loop and gives "[]".
std::string ones(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += i ? ", 1" : "1";
    return list + "]";
}

// Eight names, meant to disagree with the stem setting left unchanged in the shipped files. The
// rows that use it depend on this count, so adding or dropping a name changes what they test.
const std::string eightStems = "[kick, snare, hh, toms, ride, crash, other, tambourine]";
// The low 32 bits of this value are all zero, so code that cut it down to 32 bits would see 0
// instead of a huge size. It is kept as text because overrides are parsed as YAML.
const std::string hugeFft = "1099511627776"; // 2^40

// Lists the cases by model family. The rows with nullptr matter as much as the refusals: without
// them, a factory that refused everything would pass. A new family needs at least one row that
// builds, plus rows for its zero and oversized settings.
std::vector<HostileCase> hostileCases()
{
    // Some rows only make sense together. With an fft_size of 1048576, a hop_size of 1 is refused
    // at the shipped chunk length but built with a chunk of 16 samples, so the limit must depend
    // on the combination and not on the hop alone. Scale factors of [1, 1] keep their product at 1
    // however often they are multiplied, so a scale_count of 1000000000 has to be refused for the
    // count itself. Zero is not refused everywhere either: a group_count of 0 builds.
    return {
        // TFC-TDF U-Net.
        { "tfc_tdf_as_shipped", "tfc_tdf", "tfc_tdf.yaml", {}, nullptr },
        { "tfc_tdf_hop_0", "tfc_tdf", "tfc_tdf.yaml", { { "audio.hop_size", "0" } }, "hop_size" },
        { "tfc_tdf_scale_product_overflow",
          "tfc_tdf",
          "tfc_tdf.yaml",
          { { "model.scale_count", "64" } },
          "scale_count" },
        { "tfc_tdf_scale_count_1e9_unit_factors",
          "tfc_tdf",
          "tfc_tdf.yaml",
          { { "model.scale_count", "1000000000" }, { "model.scale_factors", "[1, 1]" } },
          "scale_count" },
        { "tfc_tdf_scale_count_1e8",
          "tfc_tdf",
          "tfc_tdf.yaml",
          { { "model.scale_count", "100000000" } },
          "scale_count" },
        { "tfc_tdf_scale_count_too_deep", "tfc_tdf", "tfc_tdf.yaml", { { "model.scale_count", "9" } }, "scale_count" },
        { "tfc_tdf_block_depth_0", "tfc_tdf", "tfc_tdf.yaml", { { "model.block_depth", "0" } }, "block_depth" },
        { "tfc_tdf_block_depth_1e7",
          "tfc_tdf",
          "tfc_tdf.yaml",
          { { "model.block_depth", "10000000" } },
          "block_depth" },
        { "tfc_tdf_width_0", "tfc_tdf", "tfc_tdf.yaml", { { "model.channel_count", "0" } }, "channel_count" },
        { "tfc_tdf_width_1e9",
          "tfc_tdf",
          "tfc_tdf.yaml",
          { { "model.channel_count", "1000000000" } },
          "channel_count" },
        { "tfc_tdf_width_over_budget",
          "tfc_tdf",
          "tfc_tdf.yaml",
          { { "model.channel_count", "2048" }, { "model.channel_step", "2048" } },
          "2.0 GB at most" },
        { "tfc_tdf_fft_2_40", "tfc_tdf", "tfc_tdf.yaml", { { "audio.fft_size", hugeFft } }, "fft_size" },
        { "tfc_tdf_subbands_0", "tfc_tdf", "tfc_tdf.yaml", { { "model.subband_count", "0" } }, "subband_count" },
        { "tfc_tdf_channels_0", "tfc_tdf", "tfc_tdf.yaml", { { "audio.channel_count", "0" } }, "channel_count" },
        { "tfc_tdf_sample_rate_0", "tfc_tdf", "tfc_tdf.yaml", { { "audio.sample_rate", "0" } }, "sample_rate" },
        { "tfc_tdf_num_channels_0", "tfc_tdf", "tfc_tdf.yaml", { { "audio.num_channels", "0" } }, "num_channels" },
        { "tfc_tdf_chunk_2_40", "tfc_tdf", "tfc_tdf.yaml", { { "audio.chunk_size", hugeFft } }, "chunk_size" },
        // Segmentation decoders.
        { "segmentation_as_shipped", "segmentation_mask", "segmentation_mask.yaml", {}, nullptr },
        { "segmentation_fft_2_20_hop_1",
          "segmentation_mask",
          "segmentation_mask.yaml",
          { { "audio.fft_size", "1048576" }, { "audio.hop_size", "1" } },
          "hop_size" },
        { "segmentation_fft_2_20_hop_1_short_chunk",
          "segmentation_mask",
          "segmentation_mask.yaml",
          { { "audio.fft_size", "1048576" }, { "audio.hop_size", "1" }, { "audio.chunk_size", "16" } },
          nullptr },
        { "segmentation_encoder_depth_1e6",
          "segmentation_mask",
          "segmentation_mask.yaml",
          { { "unet_options.encoder_depth", "1000000" } },
          "encoder_depth" },
        { "segmentation_encoder_width_1e9",
          "segmentation_mask",
          "segmentation_mask.yaml",
          { { "unet_options.encoder_width", "1000000000" } },
          "encoder_width" },
        { "segmentation_doubled_width",
          "segmentation_mask",
          "segmentation_mask.yaml",
          { { "unet_options.encoder_width", "4096" }, { "unet_options.encoder_depth", "12" } },
          "encoder_width" },
        { "segmentation_variant_as_shipped",
          "segmentation_mask_variant",
          "segmentation_mask_variant.yaml",
          {},
          nullptr },
        { "segmentation_variant_hop_0",
          "segmentation_mask_variant",
          "segmentation_mask_variant.yaml",
          { { "audio.hop_size", "0" } },
          "hop_size" },
        { "uper_swin_as_shipped", "uper_swin_mask", "uper_swin_mask.yaml", {}, nullptr },
        { "uper_swin_width_0",
          "uper_swin_mask",
          "uper_swin_mask.yaml",
          { { "model.channel_count", "0" } },
          "channel_count" },
        { "uper_swin_hop_0", "uper_swin_mask", "uper_swin_mask.yaml", { { "audio.hop_size", "0" } }, "hop_size" },
        // Band-split RoFormer.
        { "bs_roformer_as_shipped", "bs_roformer", "pexora.yaml", {}, nullptr },
        // No layer groups: the band split feeds the masks directly.
        { "bs_roformer_group_count_0", "bs_roformer", "pexora.yaml", { { "model.group_count", "0" } }, nullptr },
        { "bs_roformer_group_count_1e6",
          "bs_roformer",
          "pexora.yaml",
          { { "model.group_count", "1000000" } },
          "group_count" },
        { "bs_roformer_head_count_0", "bs_roformer", "pexora.yaml", { { "model.head_count", "0" } }, "head_count" },
        { "bs_roformer_width_0", "bs_roformer", "pexora.yaml", { { "model.width", "0" } }, "width" },
        { "bs_roformer_width_1e9", "bs_roformer", "pexora.yaml", { { "model.width", "1000000000" } }, "width" },
        { "bs_roformer_time_depth_1e8",
          "bs_roformer",
          "pexora.yaml",
          { { "model.time_depth", "100000000" } },
          "time_depth" },
        { "bs_roformer_layers_over_budget",
          "bs_roformer",
          "pexora.yaml",
          { { "model.width", "4096" }, { "model.time_depth", "64" } },
          "2.0 GB at most" },
        { "bs_roformer_fft_2_30", "bs_roformer", "pexora.yaml", { { "model.fft_size", "1073741824" } }, "fft_size" },
        { "bs_roformer_hop_1", "bs_roformer", "pexora.yaml", { { "model.hop_size", "1" } }, "hop_size" },
        { "bs_roformer_hop_0", "bs_roformer", "pexora.yaml", { { "model.hop_size", "0" } }, "hop_size" },
        { "bs_roformer_loss_hop_0", "bs_roformer", "pexora.yaml", { { "model.loss_hop_size", "0" } }, "loss_hop_size" },
        { "bs_roformer_eight_instruments_seven_stems",
          "bs_roformer",
          "pexora.yaml",
          { { "training.instruments", eightStems } },
          "stem_count" },
        { "bs_roformer_1e5_bands",
          "bs_roformer",
          "pexora.yaml",
          { { "model.band_widths", ones(100000) } },
          "band_widths" },
        { "bs_roformer_sample_rate_0", "bs_roformer", "pexora.yaml", { { "audio.sample_rate", "0" } }, "sample_rate" },
        { "bs_roformer_num_channels_0",
          "bs_roformer",
          "pexora.yaml",
          { { "audio.num_channels", "0" } },
          "num_channels" },
        // Mel-band RoFormer (the shipped configuration with mel bands).
        { "mel_roformer_built",
          "mel_band_roformer",
          "pexora.yaml",
          { { "model.band_widths", "" }, { "model.band_count", "16" } },
          nullptr },
        { "mel_roformer_1e5_bands",
          "mel_band_roformer",
          "pexora.yaml",
          { { "model.band_widths", "" }, { "model.band_count", "100000" } },
          "band_count" },
        { "mel_roformer_sample_rate_0",
          "mel_band_roformer",
          "pexora.yaml",
          { { "model.band_widths", "" }, { "model.sample_rate", "0" } },
          "sample_rate" },
        { "mel_roformer_time_depth_1e8",
          "mel_band_roformer",
          "pexora.yaml",
          { { "model.band_widths", "" }, { "model.time_depth", "100000000" } },
          "time_depth" },
        // Demucs.
        { "demucs_as_shipped", "demucs", "demucs.yaml", {}, nullptr },
        { "demucs_level_count_1000", "demucs", "demucs.yaml", { { "htdemucs.level_count", "1000" } }, "level_count" },
        { "demucs_level_count_1e6", "demucs", "demucs.yaml", { { "htdemucs.level_count", "1000000" } }, "level_count" },
        { "demucs_width_1e9",
          "demucs",
          "demucs.yaml",
          { { "htdemucs.first_level_width", "1000000000" } },
          "first_level_width" },
        { "demucs_widths_over_budget",
          "demucs",
          "demucs.yaml",
          { { "htdemucs.first_level_width", "2048" },
            { "htdemucs.width_growth", "4" },
            { "htdemucs.level_count", "6" } },
          "level_count" },
        { "demucs_transformer_layers_1e7",
          "demucs",
          "demucs.yaml",
          { { "htdemucs.transformer_layer_count", "10000000" } },
          "transformer_layer_count" },
        { "demucs_heads_0",
          "demucs",
          "demucs.yaml",
          { { "htdemucs.transformer_option_04", "0" } },
          "transformer_option_04" },
        { "demucs_samplerate_0", "demucs", "demucs.yaml", { { "training.samplerate", "0" } }, "samplerate" },
        { "demucs_channels_0", "demucs", "demucs.yaml", { { "training.channels", "0" } }, "channels" },
        // Band-split RNNs.
        { "band_split_as_shipped", "band_split_rnn", "band_split_rnn.yaml", {}, nullptr },
        { "band_split_hop_0", "band_split_rnn", "band_split_rnn.yaml", { { "model.hop_length", "0" } }, "hop_length" },
        { "band_split_hop_1", "band_split_rnn", "band_split_rnn.yaml", { { "model.hop_length", "1" } }, "hop_length" },
        { "band_split_layers_1e7",
          "band_split_rnn",
          "band_split_rnn.yaml",
          { { "model.tf_num_layers", "10000000" } },
          "tf_num_layers" },
        { "band_split_width_1e9",
          "band_split_rnn",
          "band_split_rnn.yaml",
          { { "model.feature_dim", "1000000000" } },
          "feature_dim" },
        { "band_split_channels_0",
          "band_split_rnn",
          "band_split_rnn.yaml",
          { { "model.in_channels", "0" } },
          "in_channels" },
        { "band_split_sample_rate_0",
          "band_split_rnn",
          "band_split_rnn.yaml",
          { { "model.sample_rate", "0" } },
          "sample_rate" },
        { "band_split_v2_as_shipped", "band_split_rnn_v2", "band_split_rnn_v2.yaml", {}, nullptr },
        { "band_split_v2_1e5_bands",
          "band_split_rnn_v2",
          "band_split_rnn_v2.yaml",
          { { "model_v2.band_count", "100000" } },
          "band_count" },
        { "band_split_v2_layers_1e7",
          "band_split_rnn_v2",
          "band_split_rnn_v2.yaml",
          { { "model_v2.layer_count", "10000000" } },
          "layer_count" },
        { "band_split_v2_hop_0",
          "band_split_rnn_v2",
          "band_split_rnn_v2.yaml",
          { { "model_v2.spectral_setting_b", "0" } },
          "spectral_setting_b" },
        { "band_split_v2_width_1e9",
          "band_split_rnn_v2",
          "band_split_rnn_v2.yaml",
          { { "model_v2.hidden_width", "1000000000" } },
          "hidden_width" },
        // SCNets.
        { "scnet_as_shipped", "scnet", "scnet.yaml", {}, nullptr },
        { "scnet_hop_0", "scnet", "scnet.yaml", { { "model.hop_samples", "0" } }, "hop_samples" },
        { "scnet_hop_1", "scnet", "scnet.yaml", { { "model.hop_samples", "1" } }, "hop_samples" },
        { "scnet_width_1e9",
          "scnet",
          "scnet.yaml",
          { { "model.level_widths", "[4, 16, 32, 1000000000]" } },
          "level_widths" },
        { "scnet_layers_1e7",
          "scnet",
          "scnet.yaml",
          { { "model.separation_layer_count", "10000000" } },
          "separation_layer_count" },
        { "scnet_stack_depth_1e7",
          "scnet",
          "scnet.yaml",
          { { "model.stack_depths", "[3, 2, 10000000]" } },
          "stack_depths" },
        { "scnet_eight_instruments", "scnet", "scnet.yaml", { { "training.instruments", eightStems } }, "stem_names" },
        { "scnet_variant_as_shipped", "scnet_variant", "scnet_variant.yaml", {}, nullptr },
        { "scnet_variant_hop_0", "scnet_variant", "scnet_variant.yaml", { { "model.hop_length", "0" } }, "hop_length" },
        { "scnet_variant_layers_1e7",
          "scnet_variant",
          "scnet_variant.yaml",
          { { "model.dual_path_layer_count", "10000000" } },
          "dual_path_layer_count" },
        { "scnet_variant_hidden_1e9",
          "scnet_variant",
          "scnet_variant.yaml",
          { { "model.dual_path_hidden_size", "1000000000" } },
          "dual_path_hidden_size" },
        { "scnet_variant_eight_instruments",
          "scnet_variant",
          "scnet_variant.yaml",
          { { "training.instruments", eightStems } },
          "stem_count" },
    };
}

// Each configuration is refused before it costs memory, or built, in a child
// whose address space may grow by 1 GB: an estimate that let a hostile size
// through would end there in a failed allocation, a crash or the watchdog.
// One process runs the whole table: each case forks from it.
TEST(HostileConfiguration, EveryFamilyIsRefusedOrBuiltWithinTheCap)
{
    // The checks run in a loop inside one test, so a non-fatal failure in one row still lets the
    // later rows run.
    for (const auto& c : hostileCases())
    {
        // Adds the row name to failures reported during this iteration, including those raised
        // inside helpers, which would otherwise not say which row they belong to.
        SCOPED_TRACE(c.name);
        // Made in the parent, before the child starts, so the child's limits and time apply to the
        // factory call and not to reading YAML.
        const pexora::SeparationConfig config(configurationFor(c));
        // The lambda captures by reference, which works because the forked child has its own copy
        // of the parent's memory. The returned string is the child's answer, so every path,
        // exceptions included, ends in text.
        const auto outcome = engine_test::runInBoundedChild(
            [&]() -> std::string {
                try
                {
                    // A null network gets an answer of its own, so a factory that returned nothing
                    // without throwing could not pass for one that built.
                    auto [network, returned] = pexora::get_model_from_config(c.modelType, config);
                    return network ? "built" : "no network";
                }
                catch (const std::invalid_argument& e)
                {
                    // A deliberate refusal is expected as std::invalid_argument. This handler must
                    // stay ahead of the one for std::exception, its base class, which would
                    // otherwise catch refusals too and label them "failed: ".
                    return std::string("refused: ") + e.what();
                }
                catch (const std::exception& e)
                {
                    // Other exceptions, such as a failed allocation under the cap, get a different
                    // prefix. A size that slipped past the checks therefore does not look like a
                    // refusal, even if its message happens to mention the right option.
                    return std::string("failed: ") + e.what();
                }
            },
            addressSpaceCap, 20s);
        // Printed for passing rows too, so a case that creeps towards the 20 second limit can be
        // noticed before it fails.
        std::printf("%s: %.3f s\n", c.name, outcome.seconds);
        // "built" here has to stay identical to the string the child returns on success; change
        // both together.
        engine_test::expectAcceptedOrRefused(outcome, c.name, "built", c.refusalMentions, 400);
    }
}

// A builder whose sizes pass every check still cannot take the engine's
// memory: its tensors are counted while it builds, and the one that would go
// past the backstop is refused before it is allocated.
TEST(HostileConfiguration, ABuilderThatAsksForTooMuchIsStoppedBeforeTheAllocation)
{
    // Registered in the parent before the fork, so the child inherits the entry and can look it up
    // by name. The builder ignores its configuration, so no option check can predict what it will
    // allocate.
    pexora::registerModelType("test_greedy", [](const pexora::SeparationConfig&) -> pexora::SeparationNetworkPtr {
        // 3 << 30 is 3221225472 elements, at 4 bytes each for the default float type. The int64_t
        // matters because that count does not fit in a 32-bit int. The size must stay above the
        // 4.0 GB limit named in the expected message, or a different failure would be tested.
        auto kept = torch::empty({ int64_t(3) << 30 }); // 12 GB
        // Reached only if the allocation above went through, in which case the child would answer
        // "built" and the final comparison would fail.
        return std::make_shared<engine_test::LambdaNetwork>(engine_test::scaledStems(1));
    });
    // A small configuration with ordinary values, so that the refusal comes from the builder's
    // tensor and not from an option.
    const pexora::SeparationConfig config(YAML::Load("audio: {chunk_size: 4410}\ntraining: {instruments: [kick]}\n"));
    const auto outcome = engine_test::runInBoundedChild(
        [&]() -> std::string {
            try
            {
                pexora::get_model_from_config("test_greedy", config);
                return "built";
            }
            catch (const std::exception& e)
            {
                // Returned without a prefix, because the parent compares the whole message.
                return e.what();
            }
        },
        addressSpaceCap, 20s);
    // ASSERT ends the test here if the child did not exit by itself, since its text would then be
    // no answer to compare.
    ASSERT_TRUE(outcome.exited) << engine_test::describe(outcome);
    // Compared in full on purpose. The 1 GB cap would also stop a 12 GB tensor, and that exception
    // would arrive through the same handler; only the exact wording shows that the count refused
    // it before the allocator was asked.
    EXPECT_EQ(outcome.text, "building the network would take more than 4.0 GB of memory");
}
}
