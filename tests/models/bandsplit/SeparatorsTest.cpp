#include <gtest/gtest.h>

#include <fstream>

#include "BandSplitTestSupport.h"
#include "common/PythonFixture.h"
#include "common/TestSandbox.h"
#include "models/bandsplit/BandSpecSelection.h"
#include "models/bandsplit/FixedBandLayouts.h"
#include "models/bandsplit/Separators.h"
#include "models/common/CheckpointLoader.h"
#include "service/ModelFactory.h"

using namespace pexora;
using bandsplit_test::errorOf;
namespace fs = std::filesystem;

namespace
{
SeparatorOptions smallSeparator()
{
    SeparatorOptions o;
    o.in_channels = 1;
    o.stems = { "kick", "snare", "hh" };
    o.band_specs = std::string("versioned");
    o.sample_rate = 44100;
    o.fft_size = 512;
    o.hop_length = 128;
    o.tf_num_layers = 1;
    o.feature_dim = 8;
    o.tf_hidden_dim = 8;
    o.mlp_dim = 8;
    return o;
}

std::vector<std::pair<std::string, std::vector<int64_t>>> shapesOf(torch::nn::Module& m)
{
    std::vector<std::pair<std::string, std::vector<int64_t>>> shapes;
    for (const auto& p : m.named_parameters())
        shapes.emplace_back(p.key(), p.value().sizes().vec());
    for (const auto& b : m.named_buffers())
        shapes.emplace_back(b.key(), b.value().sizes().vec());
    return shapes;
}
}

TEST(BandSplitSeparator, ChunkBatchesComeBackAsExactlyAsLongStemBatches)
{
    torch::NoGradGuard noGrad;
    for (const BandLayoutOption& layout :
         { BandLayoutOption(std::string("versioned")), BandLayoutOption(std::string("mel")) })
    {
        auto o = smallSeparator();
        o.band_specs = layout;
        o.band_count = 6;
        BandSplitSeparator separator(o);
        EXPECT_EQ(separator.overlapping_bands, std::get<std::string>(layout) == "mel");
        for (int64_t length : { 1000, 1031 })
            for (int64_t chunks : { 1, 3 })
            {
                auto out = separator.separate(torch::randn({ chunks, 2, length }));
                EXPECT_EQ(out.sizes(), (std::vector<int64_t> { chunks, 3, 2, length }));
            }
    }
    // An explicit layout is used as given: no weights, no overlap.
    auto o = smallSeparator();
    o.band_specs = BandSpecList { { 0, 100 }, { 100, 257 } };
    BandSplitSeparator given(o);
    EXPECT_EQ(given.band_specs, (BandSpecList { { 0, 100 }, { 100, 257 } }));
    EXPECT_FALSE(given.freq_weights);
    EXPECT_EQ(given.core_network->band_split_layer->band_count, 2);
    o.band_specs = BandSpecList { { 0, 100 }, { 100, 200 } };
    EXPECT_NE(errorOf([&] { BandSplitSeparator short_(o); }).find("257 bins"), std::string::npos);
}

// The fixed layouts cut at up to 16 kHz: at 22,050 Hz they reach past the
// spectrum, which is refused with what does not fit.
TEST(BandSplitSeparator, LayoutsReachingPastTheLastBinAreRefusedWhenBuilt)
{
    auto o = smallSeparator();
    o.sample_rate = 22050;
    o.fft_size = 1024;
    const auto message = errorOf([&] { BandSplitSeparator separator(o); });
    for (const char* part : { "'versioned'", "22050 Hz", "FFT size 1024", "513 bins", "(465, 558)" })
        EXPECT_NE(message.find(part), std::string::npos) << part << ": " << message;
    o.band_specs_map = std::string(band_layout_names::fourStemMap);
    const auto mapMessage = errorOf([&] { PerStemSeparator separator(o); });
    for (const char* part : { "'four_fixed' (stem 'kick')", "22050 Hz", "FFT size 1024" })
        EXPECT_NE(mapMessage.find(part), std::string::npos) << part << ": " << mapMessage;
    // Layouts that stop below the Nyquist frequency still fit: version 1, the splits.
    o.band_specs = std::string("mel");
    o.band_count = 8;
    EXPECT_NO_THROW(BandSplitSeparator { o });
    EXPECT_NO_THROW(get_band_specs_map("x_single:kick", 1024, 44100));
    EXPECT_EQ(FirstSplitBandSpecification(1024, 22050).get_band_specs().back(), BandSpec(372, 513));
    o.sample_rate = 44100;
    o.band_specs = std::string("versioned");
    EXPECT_NO_THROW(BandSplitSeparator { o });
}

TEST(BandSplitSeparator, StateDictNamesFollowTheMembersAndWrappersAddNoLevel)
{
    auto o = smallSeparator();
    o.band_specs = std::string("mel");
    o.band_count = 4;
    BandSplitSeparator tensorForm(o);
    MultiStemSeparator dictionaryForm(o);
    EXPECT_EQ(shapesOf(tensorForm), shapesOf(dictionaryForm));
    const auto names = tensorForm.named_buffers().keys();
    EXPECT_NE(std::find(names.begin(), names.end(), "core_network.mask_estimators.hh.band_weight_3"), names.end());
    for (const auto& [name, shape] : shapesOf(tensorForm))
        EXPECT_EQ(name.rfind("core_network.", 0), 0u) << name;

    o.freeze_core_parts = true;
    BandSplitSeparator frozen(o);
    for (const auto& p : frozen.named_parameters())
        EXPECT_EQ(p.value().requires_grad(), p.key().find("mask_estimators") != std::string::npos) << p.key();
}

TEST(DictionarySeparators, EverySignalGetsItsSpectrogramAndStemsTheMixturesLength)
{
    torch::NoGradGuard noGrad;
    auto o = smallSeparator();
    auto check = [](auto& separator, const std::vector<std::string>& stems) {
        SeparatorBatch batch;
        batch.audio = { { "mixture", torch::randn({ 2, 2, 1001 }) }, { "kick", torch::randn({ 2, 2, 1001 }) } };
        batch.spectrogram = { { "stale", torch::zeros({ 1 }) } };
        auto [same, output] = separator.forward(batch);
        EXPECT_EQ(&same, &batch);
        ASSERT_EQ(batch.spectrogram.size(), 2u);
        EXPECT_EQ(batch.spectrogram[1].first, "kick");
        EXPECT_TRUE(batch.spectrogram[1].second.is_complex());
        ASSERT_EQ(output.audio.size(), stems.size());
        for (size_t i = 0; i < stems.size(); ++i)
        {
            EXPECT_EQ(output.audio[i].first, stems[i]);
            EXPECT_EQ(output.spectrogram[i].first, stems[i]);
            EXPECT_EQ(output.audio[i].second.sizes(), (std::vector<int64_t> { 2, 2, 1001 }));
        }
        SeparatorBatch noMixture;
        noMixture.audio = { { "kick", torch::randn({ 1, 2, 1001 }) } };
        EXPECT_NE(errorOf([&] { separator.forward(noMixture); }).find("'mixture'"), std::string::npos);
    };
    MultiStemSeparator a(o);
    check(a, o.stems);
    MultiStemSeparatorB b(o);
    check(b, o.stems);
    MultiStemSeparatorC c(o);
    check(c, o.stems);
    o.band_specs_map = std::string(band_layout_names::fourStemMap);
    o.in_channels = 2; // single-stem networks take the channels as they come
    PerStemSeparator perStem(o);
    EXPECT_EQ(perStem.core_network->keys(), (std::vector<std::string> { "kick", "snare", "toms", "cymbals" }));
    check(perStem, perStem.stems);
    PerStemSeparatorB perStemB(o);
    check(perStemB, perStemB.stems);

    // Conditioning through the batch's auxiliary input (overlapping estimators
    // take it; side-by-side ones ignore it).
    auto conditioned = smallSeparator();
    conditioned.mask_int_option = 2;
    conditioned.band_specs = std::string("mel");
    conditioned.band_count = 4;
    MultiStemSeparator withCondition(conditioned);
    SeparatorBatch batch;
    batch.audio = { { "mixture", torch::randn({ 2, 1, 600 }) } };
    auto absent = withCondition.forward(batch).second.audio[0].second;
    batch.auxiliary = torch::zeros({ 2, 2 });
    EXPECT_TRUE(torch::allclose(withCondition.forward(batch).second.audio[0].second, absent, 1e-5, 1e-6));
    batch.auxiliary = torch::ones({ 2, 2 });
    EXPECT_FALSE(torch::allclose(withCondition.forward(batch).second.audio[0].second, absent));

    auto kernel = smallSeparator();
    kernel.band_specs = std::string("mel");
    kernel.band_count = 4;
    EXPECT_NE(errorOf([&] { MultiStemSeparatorD d(kernel); }).find("KernelMaskEstimator"), std::string::npos);
}

namespace
{
std::string configWith(const std::string& modelLines)
{
    return "audio: {chunk_size: 2048}\ninference: {batch_size: 1, num_overlap: 2}\n"
           "training: {instruments: [kick, snare]}\nmodel:\n"
           + modelLines;
}

const char* smallModel = "  in_channels: 1\n  stems: [kick, snare]\n  band_specs: [[0, 3], [3, 9], [9, 33]]\n"
                         "  sample_rate: 44100\n  fft_size: 64\n  hop_length: 16\n  feature_dim: 8\n"
                         "  tf_num_layers: 1\n  tf_hidden_dim: 6\n  mlp_dim: 10\n";
}

TEST(BandSplitFactory, BuildsTheSeparatorAndNamesWhatItRefuses)
{
    auto [network, config] =
        get_model_from_config("band_split_rnn", loadSeparationConfig(configWith(smallModel), "band_split_rnn"));
    ASSERT_TRUE(network);
    EXPECT_NE(dynamic_cast<BandSplitSeparator*>(network.get()), nullptr);
    const struct
    {
        std::string model;
        const char* mentions;
    } cases[] = {
        { std::string(smallModel) + "  bogus: 1\n", "'bogus'" },
        { "  in_channels: 1\n  stems: [kick, snare]\n  sample_rate: 44100\n", "'band_specs'" },
        { std::string(smallModel) + "  mask_switch_3: true\n", "mask_switch_3" },
        { std::string(smallModel) + "  spectrogram_power: 2\n", "reserved_size" },
        { std::string(smallModel) + "  rnn_kind: lstm\n", "'lstm'" },
        { std::string(smallModel) + "  activation_options: {slope: 2}\n", "'slope'" },
        { std::string(smallModel) + "  band_split_switch_3: true\n", "unsupported_flag" },
    };
    for (const auto& c : cases)
    {
        const auto message = errorOf(
            [&] { get_model_from_config("band_split_rnn", SeparationConfig(YAML::Load(configWith(c.model)))); });
        EXPECT_NE(message.find(c.mentions), std::string::npos) << c.mentions << ": " << message;
    }
    auto otherStems = configWith(smallModel);
    otherStems.replace(otherStems.find("[kick, snare]}"), 14, "[snare, kick]}");
    EXPECT_NE(errorOf([&] {
                  get_model_from_config("band_split_rnn", SeparationConfig(YAML::Load(otherStems)));
              }).find("stem selection"),
              std::string::npos);
    auto otherRate = std::string(smallModel);
    otherRate.replace(otherRate.find("44100"), 5, "48000");
    EXPECT_NE(errorOf([&] {
                  get_model_from_config("band_split_rnn", SeparationConfig(YAML::Load(configWith(otherRate))));
              }).find("48000"),
              std::string::npos);
}

TEST(BandSplitFactory, ShippedExampleBuildsForTheSevenStems)
{
    std::ifstream file(PEXORA_BAND_SPLIT_CONFIG);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto config = loadSeparationConfig(text, "band_split_rnn");
    auto [network, same] = get_model_from_config("band_split_rnn", config);
    ASSERT_TRUE(network);
    torch::NoGradGuard noGrad;
    network->eval();
    EXPECT_EQ(network->separate(torch::randn({ 1, 2, 4096 })).sizes(), (std::vector<int64_t> { 1, 7, 2, 4096 }));
}

namespace
{
// Key/shape table of the band-split separator's state dict, written from the
// layers' member lists: band split (norm, projection per band), recurrent
// blocks (norm, LSTM both ways, projection), and per stem one head per band
// (input norm, hidden linear, output linear) plus the band weights of
// overlapping layouts.
std::string stateDictScript(const fs::path& file, const std::vector<int64_t>& widths, bool bandWeights,
                            const std::string& edit)
{
    std::ostringstream py;
    py << "import collections, torch\n"
          "widths = [";
    for (auto w : widths)
        py << w << ",";
    py << "]\nC, E, H, M, stems, layers = 1, 8, 6, 10, ['kick', 'snare'], 1\n"
          "table = []\n"
          "for i, w in enumerate(widths):\n"
          "    p = f'core_network.band_split_layer.band_embeddings.{i}.'\n"
          "    table += [(p + 'band_norm.weight', [C * w * 2]), (p + 'band_norm.bias', [C * w * 2]),\n"
          "              (p + 'band_projection.weight', [E, 2 * w * C]), (p + 'band_projection.bias', [E])]\n"
          "for b in range(2 * layers):\n"
          "    p = f'core_network.sequence_layer.blocks.{b}.'\n"
          "    table += [(p + 'norm.weight', [E]), (p + 'norm.bias', [E])]\n"
          "    for d in ['', '_reverse']:\n"
          "        table += [(p + 'rnn.weight_ih_l0' + d, [4 * H, E]), (p + 'rnn.weight_hh_l0' + d, [4 * H, H]),\n"
          "                  (p + 'rnn.bias_ih_l0' + d, [4 * H]), (p + 'rnn.bias_hh_l0' + d, [4 * H])]\n"
          "    table += [(p + 'proj.weight', [E, 2 * H]), (p + 'proj.bias', [E])]\n"
          "for s in stems:\n"
          "    for i, w in enumerate(widths):\n"
          "        p = f'core_network.mask_estimators.{s}.band_heads.{i}.'\n"
          "        table += [(p + 'input_layer.weight', [E]), (p + 'input_layer.bias', [E]),\n"
          "                  (p + 'hidden_block.0.weight', [M, E]), (p + 'hidden_block.0.bias', [M]),\n"
          "                  (p + 'output_block.0.weight', [w * C * 2 * 2, M]), (p + 'output_block.0.bias', [w * C * 2 "
          "* 2])]\n"
       << (bandWeights ? "        table += [(f'core_network.mask_estimators.{s}.band_weight_{i}', [w])]\n" : "")
       << "sd = collections.OrderedDict()\n"
          "for k, (name, shape) in enumerate(table):\n"
          "    n = 1\n"
          "    for s in shape: n *= s\n"
          "    sd[name] = (torch.arange(n, dtype=torch.float32) * 0.001 + k).reshape(shape)\n"
       << edit << "\ntorch.save(sd, " << engine_test::pyString(file) << ")\n";
    return py.str();
}

SeparatorOptions fixtureSeparator()
{
    auto o = SeparatorOptions::fromYaml(YAML::Load(smallModel));
    return o;
}
}

TEST(BandSplitCheckpoint, StateDictWrittenByPyTorchLoadsThroughTheEnginesLoader)
{
    const auto dir = testing_sandbox::makeTempFolder("bandsplit_checkpoint");
    // Side-by-side explicit layout, then an overlapping filter-bank layout.
    auto overlapping = fixtureSeparator();
    overlapping.band_specs = std::string("tribark");
    overlapping.band_count = 3;
    const auto melWidths = [&] {
        std::vector<int64_t> w;
        for (const auto& [start, end] : get_band_specs("tribark", 64, 44100, 3).band_specs)
            w.push_back(end - start);
        return w;
    }();
    const struct
    {
        SeparatorOptions options;
        std::vector<int64_t> widths;
        bool weights;
    } cases[] = { { fixtureSeparator(), { 3, 6, 24 }, false }, { overlapping, melWidths, true } };
    for (const auto& c : cases)
    {
        const auto file = dir / (c.weights ? "overlapping.ckpt" : "side_by_side.ckpt");
        engine_test::runPython(stateDictScript(file, c.widths, c.weights, ""));
        BandSplitSeparator model(c.options);
        loadCheckpoint(model, file.string());
        bandsplit_test::expectHoldsCheckpoint(model, file.string());
        torch::NoGradGuard noGrad;
        EXPECT_EQ(model.separate(torch::randn({ 1, 2, 300 })).sizes(), (std::vector<int64_t> { 1, 2, 2, 300 }));
    }

    const auto broken = dir / "broken.ckpt";
    engine_test::runPython(stateDictScript(
        broken, { 3, 6, 24 }, false,
        "del sd['core_network.sequence_layer.blocks.1.rnn.weight_hh_l0_reverse']\n"
        "sd['core_network.mask_estimators.snare.band_heads.2.output_block.0.weight'] = torch.zeros(3, 3)\n"));
    BandSplitSeparator model(fixtureSeparator());
    const auto message = errorOf([&] { loadCheckpoint(model, broken.string()); });
    EXPECT_NE(message.find("core_network.sequence_layer.blocks.1.rnn.weight_hh_l0_reverse"), std::string::npos)
        << message;
    EXPECT_NE(message.find("core_network.mask_estimators.snare.band_heads.2.output_block.0.weight"), std::string::npos)
        << message;
}
