/*
 * Builds small networks with a spectral and a waveform branch from an edited YAML configuration
 * and checks their layer lists, weight shapes, parameter names, refused configurations and output
 * lengths. Tests start from tinyConfig, change a few htdemucs options and pass the node to build.
 * The expected sizes follow from the base network: 32 bins and a hop of 16, with level_stride 4
 * leaving 8 bins after level 0. Encoder lists start at level 0, decoder lists at the deepest
 * level.
 */
#include "DemucsTestSupport.h"

#include <gtest/gtest.h>

#include "models/demucs/Demucs4htModel.h"
#include "models/demucs/MultiBandWrapper.h"

#include <stdexcept>

using namespace pexora;
using namespace pexora::demucs_test;

namespace
{
using Shape = std::vector<int64_t>;

std::shared_ptr<Demucs4htModel> hybrid(const YAML::Node& config)
{
    auto network = std::dynamic_pointer_cast<Demucs4htModel>(build(config));
    EXPECT_TRUE(network);
    return network;
}

// The entry must be a DemucsLevelLayer: as gives a null pointer for another type, and the result
// is dereferenced at once.
DemucsLevelLayer& levelAt(torch::nn::ModuleList& list, size_t i)
{
    return *list[i]->as<DemucsLevelLayer>();
}

// member is the parameter's path inside the layer, such as conv or rewrite. find points into a
// temporary dictionary, so the shape is copied in the same expression.
Shape weightShape(torch::nn::ModuleList& list, size_t i, const std::string& member)
{
    return levelAt(list, i).named_parameters().find(member + ".weight")->sizes().vec();
}

// 256-point transform (128 bins, hop 64): two frequency levels, 128 -> 32 -> 8.
YAML::Node allFrequencyLevels()
{
    // 256 / 2 = 128 bins; after two strides of 4 there are still 8, so neither level collapses the
    // frequency axis and no time-only level follows.
    auto c = tinyConfig();
    c["htdemucs"]["fft_size"] = 256;
    c["htdemucs"]["level_count"] = 2;
    return c;
}
}

TEST(Demucs4htModel, BuildsItsStacksLevelByLevel)
{
    // Hybrid: frequency level, last frequency level, time-only level.
    auto net = hybrid(tinyConfig());
    // Two waveform levels face three spectral ones: the branches meet at the last frequency level,
    // and the time-only level below it is in the spectral lists alone.
    ASSERT_EQ(net->spectral_encoders->size(), 3u);
    ASSERT_EQ(net->spectral_decoders->size(), 3u);
    ASSERT_EQ(net->waveform_encoders->size(), 2u);
    ASSERT_EQ(net->waveform_decoders->size(), 2u);
    EXPECT_EQ(net->hop_size, 16);
    // Level 0 takes the mixture (2 channels, as real and imaginary parts: 4)
    // and its decoders give every stem (2 stems x 2 channels, x 2 spectral).
    EXPECT_EQ(weightShape(net->spectral_encoders, 0, "conv"), (Shape { 8, 4, 8, 1 }));
    // Transposed convolutions store their weight as input, output, kernel, so the second number is
    // the output count here but the input count for the encoder's conv.
    EXPECT_EQ(weightShape(net->spectral_decoders, 2, "conv_tr"), (Shape { 8, 8, 8, 1 }));
    EXPECT_EQ(weightShape(net->waveform_encoders, 0, "conv"), (Shape { 8, 2, 8 }));
    EXPECT_EQ(weightShape(net->waveform_decoders, 1, "conv_tr"), (Shape { 8, 4, 8 }));
    // The last frequency level's kernel spans its 8 bins; the time-only level
    // is 1-D with kernel 2 x time_only_stride.
    EXPECT_EQ(weightShape(net->spectral_encoders, 1, "conv"), (Shape { 8, 8, 8, 1 }));
    // 8 unpadded rows under a kernel of 8 give (8 - 8) / 4 + 1 = 1 row; a padding of 2 on both
    // sides would give 2.
    EXPECT_FALSE(levelAt(net->spectral_encoders, 1).options().padding);
    EXPECT_EQ(weightShape(net->spectral_encoders, 2, "conv"), (Shape { 8, 8, 4 }));
    EXPECT_EQ(weightShape(net->spectral_decoders, 0, "conv_tr"), (Shape { 8, 8, 4 }));
    EXPECT_FALSE(levelAt(net->spectral_encoders, 2).options().frequency);
    // Waveform layers: level order for encoders, deepest first for decoders.
    EXPECT_FALSE(levelAt(net->waveform_encoders, 0).last_frequency_level);
    EXPECT_TRUE(levelAt(net->waveform_encoders, 1).last_frequency_level);
    EXPECT_TRUE(levelAt(net->waveform_decoders, 0).last_frequency_level);
    EXPECT_FALSE(levelAt(net->waveform_decoders, 1).last_frequency_level);
    EXPECT_TRUE(net->freq_embedding);
    EXPECT_EQ(net->freq_embedding->embedding->weight.sizes().vec(), (Shape { 8, 8 }));
    EXPECT_TRUE(net->cross_transformer);
    EXPECT_FALSE(net->spectral_to_bottleneck);

    // Every level a frequency level: as many waveform as spectral layers.
    auto config = allFrequencyLevels();
    // Sub-bands are refused beside a last frequency level, so this part starts from the
    // configuration without one.
    config["htdemucs"]["subband_count"] = 2;
    config["htdemucs"]["bottleneck_width"] = 6;
    config["htdemucs"]["freq_embedding_weight"] = 0;
    net = hybrid(config);
    EXPECT_EQ(net->waveform_encoders->size(), 2u);
    EXPECT_EQ(net->waveform_decoders->size(), 2u);
    EXPECT_FALSE(levelAt(net->waveform_encoders, 1).last_frequency_level);
    // Two sub-bands double the spectral channels of level 0.
    EXPECT_EQ(weightShape(net->spectral_encoders, 0, "conv"), (Shape { 8, 8, 8, 1 }));
    EXPECT_EQ(weightShape(net->spectral_decoders, 1, "conv_tr"), (Shape { 8, 16, 8, 1 }));
    EXPECT_FALSE(net->freq_embedding);
    EXPECT_FALSE(net->freq_embedding_weight);
    ASSERT_TRUE(net->spectral_to_bottleneck);
    EXPECT_EQ(net->spectral_to_bottleneck->weight.sizes().vec(), (Shape { 6, 8, 1 }));
    EXPECT_EQ(net->cross_transformer->options.width, 6);

    config["htdemucs"]["transformer_layer_count"] = 0;
    config["htdemucs"]["bottleneck_width"] = 0;
    config["htdemucs"]["level_wrapper_setting"] = 2;
    config["htdemucs"]["wrapped_level_count"] = 1;
    net = hybrid(config);
    EXPECT_FALSE(net->cross_transformer);
    EXPECT_FALSE(net->spectral_to_bottleneck);
    // Level 0 (last of the decoders) wrapped; its decoder's context spans time only.
    auto* wrappedEncoder = net->spectral_encoders[0]->as<MultiBandWrapper>();
    auto* wrappedDecoder = net->spectral_decoders[1]->as<MultiBandWrapper>();
    ASSERT_TRUE(wrappedEncoder && wrappedDecoder);
    EXPECT_EQ(wrappedEncoder->layers->size(), 2u);
    EXPECT_EQ(weightShape(wrappedDecoder->layers, 0, "rewrite"), (Shape { 16, 8, 1, 3 }));
    EXPECT_FALSE(net->spectral_encoders[1]->as<MultiBandWrapper>());
    // The kernel ends in rows by frames: 3 x 3 in this unwrapped level against 1 x 3 in the
    // wrapped one, whose context does not cross rows.
    EXPECT_EQ(weightShape(net->spectral_decoders, 0, "rewrite"), (Shape { 16, 8, 3, 3 }));
    EXPECT_FALSE(net->waveform_encoders[0]->as<MultiBandWrapper>());
}

// Parameter names carry the list positions, and checkpoints are loaded by name, so reordering a
// list would break stored weights. Looking up an absent name with [] throws.
TEST(Demucs4htModel, StateDictNamesFollowTheListPositions)
{
    auto net = hybrid(tinyConfig());
    const auto params = net->named_parameters();
    // Decoders deepest first: position 0 is the time-only level (1-D), the
    // last is level 0. Every layer appears once.
    EXPECT_EQ(params["spectral_decoders.0.conv_tr.weight"].dim(), 3);
    EXPECT_EQ(params["spectral_decoders.2.conv_tr.weight"].size(1), 8);
    EXPECT_EQ(params["waveform_decoders.1.conv_tr.weight"].size(1), 4);
    int64_t decoderLayers = 0;
    for (const auto& p : params)
        if (p.key().rfind("spectral_decoders.", 0) == 0 && p.key().find(".conv_tr.weight") != std::string::npos)
            ++decoderLayers;
    EXPECT_EQ(decoderLayers, 3);
}

TEST(Demucs4htModel, RefusesWhatWouldFailAtEveryChunk)
{
    struct Case
    {
        const char* name;
        std::function<void(YAML::Node&)> edit;
        std::vector<std::string> message;
    };
    // The edits act on a first level 8 wide. A width growth of 2 makes the spectral levels 8, 16
    // and 32 wide and the two waveform levels 8 and 16, hence "spectral 32, waveform 16".
    const Case cases[] = {
        { "unequal Wiener counts",
          [](YAML::Node& m) { m["wiener_iteration_count"] = 1; },
          { "wiener_iteration_count 1", "training_wiener_iteration_count 0" } },
        { "bins below 1 without a last frequency level",
          [](YAML::Node& m) {
              // Striding 32 bins by 64 leaves 32 / 64 = 0 whole bins for level 1. The transformer
              // is off, so its width check cannot be what fails.
              m["level_stride"] = 64;
              m["level_count"] = 2;
              m["transformer_layer_count"] = 0;
          },
          { "level 1 has 0 frequency bins" } },
        { "growth the transformer width does not match",
          [](YAML::Node& m) { m["width_growth"] = 2; },
          { "transformer width", "spectral 32, waveform 16" } },
        { "truncated growth", [](YAML::Node& m) { m["width_growth"] = 1.3; }, { "transformer width" } },
        { "unequal branch widths",
          [](YAML::Node& m) {
              // With two levels each, the spectral widths go 8, 16 and the waveform widths 4, 8,
              // so the branches end unequal.
              m["fft_size"] = 256;
              m["level_count"] = 2;
              m["time_first_level_width"] = 4;
              m["width_growth"] = 2;
          },
          { "spectral 16, waveform 8" } },
        { "branches that cannot meet",
          [](YAML::Node& m) {
              // 128 points give a hop of 32 and 64 bins, which shrink to 16 and 4 before the last
              // frequency level, the third. By then a waveform step covers 4 ^ 3 = 64 samples
              // against 32 a frame; in the tiny network 4 ^ 2 = 16 equals the hop.
              m["fft_size"] = 128;
              m["transformer_layer_count"] = 0;
          },
          { "level_stride ^ 3 equals the hop 32" } },
        { "sub-bands with a last frequency level",
          [](YAML::Node& m) { m["subband_count"] = 2; },
          { "subband_count 1" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto config = tinyConfig();
        // Copying a YAML::Node shares its data, so editing model changes config too.
        auto model = config["htdemucs"];
        c.edit(model);
        try
        {
            build(config);
            ADD_FAILURE() << "built";
        }
        catch (const std::invalid_argument& e)
        {
            for (const auto& part : c.message)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
}

TEST(Demucs4htModel, ForwardGivesEveryStemAtTheInputLength)
{
    torch::manual_seed(7);
    struct Case
    {
        const char* name;
        YAML::Node config;
    };
    auto masks = allFrequencyLevels();
    masks["htdemucs"]["complex_parts_as_channels"] = false;
    masks["htdemucs"]["subband_count"] = 2;
    masks["htdemucs"]["bottleneck_width"] = 6;
    auto phase = masks;
    phase["htdemucs"]["wiener_iteration_count"] = -1;
    phase["htdemucs"]["training_wiener_iteration_count"] = -1;
    auto wrapped = allFrequencyLevels();
    wrapped["htdemucs"]["level_wrapper_setting"] = 2;
    wrapped["htdemucs"]["wrapped_level_count"] = 9;
    auto staged = tinyConfig();
    staged["htdemucs"]["staged_option_start_level"] = 0;
    staged["htdemucs"]["layer_option_value"] = 2;
    staged["htdemucs"]["branch_mode_bits"] = 3;
    const Case cases[] = { { "hybrid", tinyConfig() },
                           { "Wiener filter, sub-bands, bottleneck", masks },
                           { "phase masks", phase },
                           { "every level wrapped", wrapped },
                           { "normalised, branches both ways", staged } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto net = build(c.config);
        net->eval();
        torch::NoGradGuard noGrad;
        // Neither length is a multiple of the hop 16, and 77 is not one of level_stride 4 either,
        // so the output has to be cut to the exact input length.
        for (const auto length : { int64_t { 100 }, int64_t { 77 } })
            for (const auto batch : { int64_t { 1 }, int64_t { 3 } })
            {
                const auto mix = torch::randn({ batch, 2, length });
                const auto out = net->separate(mix);
                EXPECT_EQ(out.sizes().vec(), (Shape { batch, 2, 2, length }));
                EXPECT_TRUE(torch::isfinite(out).all().item<bool>());
                // Items are separated apart from each other.
                if (batch == 3)
                {
                    // narrow keeps the batch dimension, so item 1 runs as a batch of one.
                    // Statistics taken across the batch would make it differ; the tolerance leaves
                    // room for rounding.
                    EXPECT_LT(maxDifference(out[1], net->separate(mix.narrow(0, 1, 1))[0]), 1e-4);
                }
            }
    }
}

TEST(Demucs4htModel, TrainingLengthPadsShortInputsAndRefusesLongOnes)
{
    torch::manual_seed(8);
    auto config = tinyConfig();
    config["htdemucs"]["use_segment_length"] = true;
    auto net = hybrid(config);
    net->eval();
    torch::NoGradGuard noGrad;
    // Training length: 1 s at 100 samples per second.
    const auto mix = torch::randn({ 1, 2, 70 });
    const auto out = net->forward(mix);
    ASSERT_EQ(out.size(-1), 70);
    // The 30 zeros after the 70 samples fill the training length by hand; the results agree if
    // forward extends a short input with zeros at its end.
    const auto padded = net->forward(torch::constant_pad_nd(mix, { 0, 30 }));
    EXPECT_LT(maxDifference(out, padded.narrow(-1, 0, 70)), 1e-5);
    EXPECT_EQ(net->forward(torch::randn({ 1, 2, 100 })).size(-1), 100);
    try
    {
        net->forward(torch::randn({ 1, 2, 130 }));
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        const std::string text = e.what();
        EXPECT_NE(text.find("130"), std::string::npos) << text;
        EXPECT_NE(text.find("100"), std::string::npos) << text;
    }
    // Training mode works on what it is given and keeps that length exactly.
    net->train();
    EXPECT_EQ(net->forward(torch::randn({ 2, 2, 130 })).size(-1), 130);
    // The training pass has stored its own length, 130 / 100 = 13/10 s, as a ratio without
    // rounding. The checks from here on need that pass to have run.
    EXPECT_EQ(net->segment_length, ExactRatio(13, 10));
    net->eval();
    // Eval mode keeps the stored length: 120 samples now go up to 130, where the configured 100
    // would have been too short.
    EXPECT_EQ(net->valid_length(120), 130);
}

TEST(Demucs4htModel, TheWaveformBranchFeedsTheSpectralOneWhereTheyMeet)
{
    torch::manual_seed(10);
    auto config = tinyConfig();
    // Without a transformer there are no cross layers to carry waveform features over, so the
    // meeting at the last frequency level is the path under test.
    config["htdemucs"]["transformer_layer_count"] = 0;
    auto net = hybrid(config);
    net->eval();
    torch::NoGradGuard noGrad;
    // Silence the waveform branch's own estimate: the last frequency level's
    // waveform features can then only reach the output through the spectral
    // branch. Zeroing that layer silences its features.
    for (auto& p : net->waveform_decoders->parameters())
        p.zero_();
    const auto mix = torch::randn({ 1, 2, 100 });
    // Taken after the decoders are zeroed and before the encoder layer is, so the two passes
    // differ in that layer alone.
    const auto before = net->forward(mix);
    ASSERT_TRUE(levelAt(net->waveform_encoders, 1).last_frequency_level);
    for (auto& p : net->waveform_encoders[1]->parameters())
        p.zero_();
    // Deep levels still weigh little at initialisation: the change is small
    // but well above rounding (without the meeting it is exactly 0).
    EXPECT_GT(maxDifference(before, net->forward(mix)), 1e-6);
}
