/*
 * Drives build from configuration to network for the three Demucs kinds, and checks the error
 * texts for bad options and the training values that reach the network. The cases edit a fresh
 * tinyConfig each, so one edit cannot affect the next.
 */
#include "DemucsTestSupport.h"

#include <gtest/gtest.h>

#include "models/demucs/DemucsFactory.h"

#include <stdexcept>

using namespace pexora;
using namespace pexora::demucs_test;

TEST(DemucsFactory, BuildsAndRunsEveryKind)
{
    torch::manual_seed(9);
    for (const char* kind : { "waveform_demucs", "spectral_demucs", "htdemucs" })
    {
        SCOPED_TRACE(kind);
        auto config = tinyConfig(kind);
        // Three instruments instead of the base two, so the stem dimension must come from this
        // list.
        config["training"]["instruments"] = YAML::Load("[kick, snare, hh]");
        auto net = build(config);
        ASSERT_TRUE(net);
        net->eval();
        torch::NoGradGuard noGrad;
        // 83 is prime, so no stride above 1 divides it and the length must be restored exactly.
        const auto mix = torch::randn({ 2, 2, 83 });
        const auto out = net->separate(mix);
        EXPECT_EQ(out.sizes().vec(), (std::vector<int64_t> { 2, 3, 2, 83 }));
        EXPECT_TRUE(torch::isfinite(out).all().item<bool>());
        // Each stem is an estimate of its own.
        EXPECT_GT(maxDifference(out.select(1, 0), out.select(1, 1)), 1e-4);
    }
    // A kind whose section has no options takes its defaults.
    auto config = tinyConfig("waveform_demucs");
    // An empty map is a section without options; leaving the section out altogether is an error,
    // as a case below shows.
    config["waveform_demucs"] = YAML::Load("{}");
    EXPECT_TRUE(std::dynamic_pointer_cast<WaveformDemucsModel>(build(config)));
}

TEST(DemucsFactory, OptionErrorsNameTheOption)
{
    struct Case
    {
        const char* name;
        std::function<void(YAML::Node&)> edit;
        // Only a part of the error text, searched for inside the whole.
        std::string message;
    };
    const Case cases[] = {
        { "unknown option", [](YAML::Node& c) { c["htdemucs"]["level_kount"] = 2; }, "unknown option 'level_kount'" },
        { "mistyped option", [](YAML::Node& c) { c["htdemucs"]["level_count"] = "three"; },
          "option 'level_count' must be an integer" },
        { "mistyped transformer option", [](YAML::Node& c) { c["htdemucs"]["transformer_option_23"] = "wide"; },
          "option 'transformer_option_23' must be a list of numbers" },
        { "training value given twice", [](YAML::Node& c) { c["htdemucs"]["sample_rate"] = 100; },
          "option 'sample_rate' is given twice" },
        { "unknown kind", [](YAML::Node& c) { c["model_kind"] = "hdemucs"; },
          "model_kind 'hdemucs' names no Demucs kind (waveform_demucs, spectral_demucs, htdemucs)" },
        { "training section read first",
          [](YAML::Node& c) {
              // Two errors at once: the kind is unknown and channels is missing. Expecting
              // 'channels' in the text fixes the order, training section before kind.
              c["model_kind"] = "hdemucs";
              c["training"].remove("channels");
          },
          "'channels'" },
        { "missing options section", [](YAML::Node& c) { c.remove("htdemucs"); }, "section htdemucs is missing" },
        { "spectral option on the waveform kind",
          [](YAML::Node& c) {
              // fft_size is an option of htdemucs; the waveform kind has to refuse it instead of
              // ignoring it.
              c["model_kind"] = "waveform_demucs";
              c["waveform_demucs"] = YAML::Load("{fft_size: 64}");
          },
          "unknown option 'fft_size'" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto config = tinyConfig();
        c.edit(config);
        try
        {
            build(config);
            ADD_FAILURE() << "built";
        }
        catch (const std::exception& e)
        {
            // The catch takes any std::exception, so the text decides and not the error's type.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(DemucsFactory, TheNetworkReceivesTheTrainingValues)
{
    auto config = tinyConfig();
    config["training"]["samplerate"] = 50;
    config["training"]["segment"] = 2;
    config["htdemucs"]["use_segment_length"] = true;
    auto net = std::dynamic_pointer_cast<Demucs4htModel>(build(config));
    ASSERT_TRUE(net);
    EXPECT_EQ(net->stem_names, (std::vector<std::string> { "kick", "snare" }));
    EXPECT_EQ(net->audio_channel_count, 2);
    // 2 s at 50 samples per second make a training length of 100, and use_segment_length extends
    // 10 samples to it.
    EXPECT_EQ(net->valid_length(10), 100);
}
