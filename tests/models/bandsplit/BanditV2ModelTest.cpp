/*
 * Checks the whole v2 model: separating audio, refusing bad options, naming its tensors, being
 * built by the factory from YAML, and loading a checkpoint. One small two-stem description serves
 * all but the shipped-example test: banditSmallOptions parses it directly, and banditConfigWith
 * wraps it in a full configuration under model_v2. Where a known result is needed, forceStemMask
 * fixes the masks of an estimator found by estimatorOf before separate runs. The checkpoint test
 * runs a Python script that saves a state dict, so it needs an interpreter with torch.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "BandSplitTestSupport.h"
#include "common/PythonFixture.h"
#include "common/TestSandbox.h"
#include "models/bandsplit/bandit_v2/BanditV2Model.h"
#include "models/common/CheckpointLoader.h"
#include "service/ModelFactory.h"

using namespace pexora;
using namespace pexora::bandit_v2;
using bandsplit_test::errorOf;
namespace fs = std::filesystem;

namespace
{
// Each line is indented by two spaces and ends in a newline, so the text parses alone as a mapping
// and also nests under `model_v2:`. Lines that tests append must keep that indent. An fft_size of
// 128 gives 65 bins for the six bands.
const char* banditSmallModel = "  channel_count: 1\n  stem_names: [kick, snare]\n  band_layout_kind: musical\n"
                               "  band_count: 6\n  sample_rate: 44100\n  fft_size: 128\n  spectral_setting_b: 32\n"
                               "  layer_count: 1\n  feature_width: 8\n  hidden_width: 6\n  mask_hidden_width: 10\n";

BanditV2Options banditSmallOptions()
{
    return BanditV2Options::fromYaml(YAML::Load(banditSmallModel));
}

std::string banditConfigWith(const std::string& modelLines)
{
    return "audio: {chunk_size: 2048}\ninference: {batch_size: 1, num_overlap: 2}\n"
           "training: {instruments: [kick, snare]}\nmodel_v2:\n"
           + modelLines;
}

// Complex heads whose every value is `value` + 0i: zero weights, the output
// layer's gate half zero (sigmoid 0.5), its value half 2 x value on the real parts.
void forceStemMask(OverlapMaskEstimation& estimator, double value)
{
    torch::NoGradGuard noGrad;
    for (int64_t b = 0; b < estimator.band_count; ++b)
    {
        auto parameters = estimator.band_heads[b]->as<MaskHead>()->output_layer->named_parameters();
        parameters["0.weight"].zero_();
        auto bias = parameters["0.bias"];
        bias.zero_();
        const auto half = bias.size(0) / 2;
        // Complex heads store real and imaginary values in turn, hence the step of 2. A band of 3
        // bins has 12 biases; the value half is 0 to 5, and 0, 2 and 4 are set. For a value of 1
        // they become 2, which the gate of 0.5 brings back to 1.
        bias.slice(0, 0, half, 2).fill_(value * 2.0);
    }
}

OverlapMaskEstimation& estimatorOf(BanditV2Model& model, const std::string& stem)
{
    // The reference points into the model, so it is valid only while the model lives, and writes
    // through it change what separate returns.
    return *model.stem_mask_estimators[stem]->as<OverlapMaskEstimation>();
}
}

TEST(BanditV2Model, ChannelsFoldIntoOneChannelItemsAndComeBackInPlace)
{
    torch::NoGradGuard noGrad;
    BanditV2Model model(banditSmallOptions());
    model.eval();
    // 4 stereo chunks: item 2k + c is channel c of chunk k.
    const auto x = torch::randn({ 4, 2, 1000 });
    const auto out = model.separate(x);
    ASSERT_EQ(out.sizes(), (std::vector<int64_t> { 4, 2, 2, 1000 }));
    for (int64_t k = 0; k < 4; ++k)
        for (int64_t c = 0; c < 2; ++c)
        {
            // A channel run alone must match its place in the batch, which fails if unfolding
            // confuses chunks with channels. Both sides are cut down to stems x samples.
            const auto alone = model.separate(x[k][c].reshape({ 1, 1, -1 }));
            EXPECT_TRUE(torch::allclose(alone[0].select(1, 0), out[k].select(1, c), 1e-4, 1e-5)) << k << " " << c;
        }
    // The output must keep the exact input length, and one-channel input must work as well as
    // stereo.
    for (int64_t length : { 999, 1031 })
        EXPECT_EQ(model.separate(torch::randn({ 3, 1, length })).sizes(), (std::vector<int64_t> { 3, 2, 1, length }));
    // Anything but three axes is refused before any work.
    for (const auto& bad : { torch::randn({ 2, 1000 }), torch::randn({ 1, 2, 2, 1000 }) })
        EXPECT_NE(errorOf([&] { model.separate(bad); }).find("3 axes"), std::string::npos);
}

TEST(BanditV2Model, AStemIsTheMixtureTimesItsWeightedBandMasks)
{
    torch::NoGradGuard noGrad;
    BanditV2Model model(banditSmallOptions());
    // Every band's mask is 1: the band weights make each bin's sum 1, so kick
    // is the mixture; snare's masks are 0.
    forceStemMask(estimatorOf(model, "kick"), 1.0);
    forceStemMask(estimatorOf(model, "snare"), 0.0);
    const auto x = torch::randn({ 2, 2, 800 });
    const auto out = model.separate(x);
    EXPECT_TRUE(torch::allclose(out.select(1, 0), x, 1e-4, 1e-4));
    EXPECT_LT(out.select(1, 1).abs().max().item<float>(), 1e-6);

    // Without weights, overlapping masks simply add up: a bin held by two bands is doubled, so
    // kick no longer equals the mixture.
    auto unweighted = banditSmallOptions();
    unweighted.apply_band_weights = false;
    BanditV2Model summed(unweighted);
    forceStemMask(estimatorOf(summed, "kick"), 1.0);
    EXPECT_FALSE(torch::allclose(summed.separate(x).select(1, 0), x, 1e-2, 1e-2));

    // separate on a batch record: estimates follow the estimators, replaced per call.
    SeparationBatch batch;
    // The batch record holds audio that is already folded: 2 chunks x 2 channels become 4 items of
    // one channel. The test fills in the matching spectrogram itself, using the model's own
    // transform.
    batch.mixture.audio = x.reshape({ -1, 1, 800 });
    batch.mixture.spectrogram = (*model.forward_transform)(batch.mixture.audio);
    // This entry must be gone afterwards; if results were appended to it, there would be three
    // estimates instead of two.
    batch.estimates = { { "stale", {} } };
    model.separate(batch);
    ASSERT_EQ(batch.estimates.size(), 2u);
    EXPECT_EQ(batch.estimates[0].first, "kick");
    EXPECT_EQ(batch.estimates[1].first, "snare");
    EXPECT_TRUE(torch::allclose(batch.estimates[0].second.spectrogram, batch.mixture.spectrogram, 1e-5, 1e-5));
    // Estimates in the record stay folded, one channel per item, unlike the four-axis result of
    // separate on a tensor.
    EXPECT_EQ(batch.estimates[1].second.audio.sizes(), (std::vector<int64_t> { 4, 1, 800 }));
}

TEST(BanditV2Model, OddTransformSizesAndRefusedConstructions)
{
    torch::NoGradGuard noGrad;
    auto odd = banditSmallOptions();
    // The bin count uses integer division: 127 / 2 + 1 = 64, and for the larger size below 2047 /
    // 2 + 1 = 1024.
    odd.fft_size = 127;
    BanditV2Model model(odd);
    EXPECT_EQ(model.band_layout->max_index, 64);
    EXPECT_EQ(estimatorOf(model, "snare").bin_count, 64);
    EXPECT_EQ(model.separate(torch::randn({ 1, 2, 500 })).sizes(), (std::vector<int64_t> { 1, 2, 2, 500 }));
    auto large = banditSmallOptions();
    large.fft_size = 2047;
    large.band_count = 2;
    EXPECT_EQ(BanditV2Model(large).band_layout->max_index, 1024);

    // Each change is applied alone to fresh options, and the message must name the setting it
    // refuses. Where the expected text has quotes, the message must quote the name too.
    const struct
    {
        std::function<void(BanditV2Options&)> change;
        const char* mentions;
    } cases[] = {
        { [](BanditV2Options& o) { o.channel_count = 2; }, "'channel_count'" },
        { [](BanditV2Options& o) { o.stem_names = {}; }, "'stem_names'" },
        { [](BanditV2Options& o) {
             o.stem_names = { "kick", "snare", "kick" };
         },
          "'kick' twice" },
        { [](BanditV2Options& o) { o.band_layout_kind = "mel"; }, "'band_layout_kind'" },
        { [](BanditV2Options& o) { o.forward_only_setting = 2; }, "'forward_only_setting'" },
        { [](BanditV2Options& o) { o.recurrent_kind = "lstm"; }, "'recurrent_kind'" },
        { [](BanditV2Options& o) { o.activation_name = "tanh"; }, "'activation_name'" },
        { [](BanditV2Options& o) { o.window_function_name = "hann"; }, "window_function_name" },
        { [](BanditV2Options& o) { o.fold_channels = false; }, "fold_channels" },
        { [](BanditV2Options& o) { o.band_count = 0; }, "band_count" },
    };
    for (const auto& c : cases)
    {
        auto o = banditSmallOptions();
        c.change(o);
        // The object needs a name: `BanditV2Model(o);` would declare a new variable o instead of
        // using the options.
        const auto message = errorOf([&] { BanditV2Model m(o); });
        EXPECT_NE(message.find(c.mentions), std::string::npos) << c.mentions << ": " << message;
    }
}

TEST(BanditV2Model, StateDictNamesFollowTheMembers)
{
    BanditV2Model model(banditSmallOptions());
    const auto parameters = model.named_parameters().keys();
    const auto buffers = model.named_buffers().keys();
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Six bands give indices 0 to 5, and the stack's blocks sit at 0 and 2. Checkpoints are
    // matched by these names, so renaming a registered member breaks loading.
    for (const char* name :
         { "band_split.band_blocks.0.norm_projection.0.weight", "band_split.band_blocks.5.norm_projection.1.bias",
           "tf_model.layers.0.norm.weight", "tf_model.layers.2.recurrent.weight_hh_l0_reverse",
           "tf_model.layers.2.projection.bias", "stem_mask_estimators.snare.band_heads.5.hidden_layer.0.weight",
           "stem_mask_estimators.kick.band_heads.0.norm.bias",
           "stem_mask_estimators.kick.band_heads.3.output_layer.0.weight" })
        EXPECT_TRUE(has(parameters, name)) << name;
    EXPECT_TRUE(has(buffers, "stem_mask_estimators.snare.band_weight_5"));
    // 2 stems x 6 band weights = 12. Any further registered buffer, such as a transform window,
    // would become an extra key in the state dict and fail here.
    EXPECT_EQ(buffers.size(), 12u);
    for (const auto& name : parameters)
        EXPECT_EQ(name.find("chain"), std::string::npos) << name;
}

TEST(BanditV2Factory, BuildsFromTheSecondModelSectionAndNamesWhatItRefuses)
{
    auto [network, config] = get_model_from_config(
        "band_split_rnn_v2", loadSeparationConfig(banditConfigWith(banditSmallModel), "band_split_rnn_v2"));
    ASSERT_TRUE(network);
    EXPECT_NE(dynamic_cast<BanditV2Model*>(network.get()), nullptr);
    // Reserved options are accepted, whether a number or a list, while an unknown key such as
    // bogus is refused below.
    const auto withReserved = std::string(banditSmallModel) + "  reserved_option_1: 3\n  reserved_option_4: [a, b]\n";
    EXPECT_TRUE(
        get_model_from_config("band_split_rnn_v2", SeparationConfig(YAML::Load(banditConfigWith(withReserved)))).first);

    // The edits call find on a second copy of the same text, so the offset fits the first. "[kick,
    // snare]}" with its brace occurs only in the training line; swapping the names there leaves
    // stem_names alone and shows that the two lists must agree in order, not just in content. The
    // last case shows that a section called model does not stand in for model_v2.
    const struct
    {
        std::string config;
        const char* mentions;
    } cases[] = {
        { banditConfigWith(std::string(banditSmallModel) + "  bogus: 1\n"), "'bogus'" },
        { banditConfigWith(
              "  channel_count: 1\n  stem_names: [kick, snare]\n  band_layout_kind: musical\n  sample_rate: 44100\n"),
          "'band_count'" },
        { banditConfigWith(banditSmallModel).replace(banditConfigWith(banditSmallModel).find("musical"), 7, "mel"),
          "'band_layout_kind'" },
        { banditConfigWith(std::string(banditSmallModel) + "  forward_only_setting: 2\n"), "'forward_only_setting'" },
        { banditConfigWith(std::string(banditSmallModel) + "  recurrent_kind: gru\n"), "'recurrent_kind'" },
        { banditConfigWith(std::string(banditSmallModel) + "  complex_valued: maybe\n"), "'complex_valued'" },
        { banditConfigWith(banditSmallModel)
              .replace(banditConfigWith(banditSmallModel).find("[kick, snare]}"), 14, "[snare, kick]}"),
          "stem selection" },
        { banditConfigWith(banditSmallModel).replace(banditConfigWith(banditSmallModel).find("44100"), 5, "48000"),
          "48000" },
        { "audio: {chunk_size: 2048}\ninference: {batch_size: 1, num_overlap: 2}\ntraining: {instruments: [kick, "
          "snare]}\n"
          "model:\n"
              + std::string(banditSmallModel),
          "model_v2" },
    };
    for (const auto& c : cases)
    {
        const auto message =
            errorOf([&] { get_model_from_config("band_split_rnn_v2", SeparationConfig(YAML::Load(c.config))); });
        EXPECT_NE(message.find(c.mentions), std::string::npos) << c.mentions << ": " << message;
    }
}

TEST(BanditV2Factory, ShippedExampleBuildsForTheSevenStems)
{
    std::ifstream file(PEXORA_BANDIT_V2_CONFIG);
    // The empty braces become a default-built iterator, which marks the end of the stream, so the
    // whole file is read.
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto [network, same] = get_model_from_config("band_split_rnn_v2", loadSeparationConfig(text, "band_split_rnn_v2"));
    ASSERT_TRUE(network);
    torch::NoGradGuard noGrad;
    network->eval();
    // Random weights are enough because only the shape is checked: 1 chunk, 7 stems, 2 channels,
    // 4096 samples.
    EXPECT_EQ(network->separate(torch::randn({ 1, 2, 4096 })).sizes(), (std::vector<int64_t> { 1, 7, 2, 4096 }));
}

namespace
{
// Key/shape table of BanditV2Model's state dict, written from the layers'
// members: per band a norm_projection chain (normalisation, fully connected);
// the sequential time-frequency chain with blocks (norm, recurrent LSTM both
// ways, projection) at even positions; per stem one head per band (norm,
// hidden_layer.0, output_layer.0) and the band weights.
std::string banditStateDictScript(const fs::path& file, const std::vector<int64_t>& widths, const std::string& edit)
{
    // The table does not query the model, so a wrong name or shape there cannot confirm itself.
    // The edit is inserted after the dict is filled and before it is saved, which lets a caller
    // remove or replace single tensors.
    std::ostringstream py;
    py << "import collections, torch\n"
          "widths = [";
    for (auto w : widths)
        py << w << ",";
    // C, E, H and M repeat channel_count, feature_width, hidden_width and mask_hidden_width from
    // banditSmallModel and must change with them. For a band of 3 bins the norm has 1 x 3 x 2 = 6
    // weights and the output layer 3 x 1 x 2 x 2 = 12 rows, the last 2 being for the gate. An LSTM
    // stacks four weight sets, so its matrices have 4 x 6 = 24 rows. Each tensor counts up from
    // its table index k, so two tensors of equal shape loaded in each other's place are noticed.
    py << "]\nC, E, H, M, stems, layers = 1, 8, 6, 10, ['kick', 'snare'], 1\n"
          "table = []\n"
          "for i, w in enumerate(widths):\n"
          "    p = f'band_split.band_blocks.{i}.norm_projection.'\n"
          "    table += [(p + '0.weight', [C * w * 2]), (p + '0.bias', [C * w * 2]),\n"
          "              (p + '1.weight', [E, C * w * 2]), (p + '1.bias', [E])]\n"
          "for b in range(2 * layers):\n"
          "    p = f'tf_model.layers.{2 * b}.'\n"
          "    table += [(p + 'norm.weight', [E]), (p + 'norm.bias', [E])]\n"
          "    for d in ['', '_reverse']:\n"
          "        table += [(p + 'recurrent.weight_ih_l0' + d, [4 * H, E]), (p + 'recurrent.weight_hh_l0' + d, [4 * "
          "H, H]),\n"
          "                  (p + 'recurrent.bias_ih_l0' + d, [4 * H]), (p + 'recurrent.bias_hh_l0' + d, [4 * H])]\n"
          "    table += [(p + 'projection.weight', [E, 2 * H]), (p + 'projection.bias', [E])]\n"
          "for s in stems:\n"
          "    for i, w in enumerate(widths):\n"
          "        p = f'stem_mask_estimators.{s}.band_heads.{i}.'\n"
          "        table += [(p + 'norm.weight', [E]), (p + 'norm.bias', [E]),\n"
          "                  (p + 'hidden_layer.0.weight', [M, E]), (p + 'hidden_layer.0.bias', [M]),\n"
          "                  (p + 'output_layer.0.weight', [w * C * 2 * 2, M]), (p + 'output_layer.0.bias', [w * C * 2 "
          "* 2])]\n"
          "    for i, w in enumerate(widths):\n"
          "        table += [(f'stem_mask_estimators.{s}.band_weight_{i}', [w])]\n"
          "sd = collections.OrderedDict()\n"
          "for k, (name, shape) in enumerate(table):\n"
          "    n = 1\n"
          "    for s in shape: n *= s\n"
          "    sd[name] = (torch.arange(n, dtype=torch.float32) * 0.001 + k).reshape(shape)\n"
       << edit << "\ntorch.save(sd, " << engine_test::pyString(file) << ")\n";
    return py.str();
}
}

TEST(BanditV2Checkpoint, StateDictWrittenByPyTorchLoadsThroughTheEnginesLoader)
{
    const auto dir = testing_sandbox::makeTempFolder("bandit_v2_checkpoint");
    const auto options = banditSmallOptions();
    std::vector<int64_t> widths;
    for (const auto& [start, end] :
         MusicalBandSpec(options.fft_size, options.sample_rate, options.band_count).get_band_specs())
        widths.push_back(end - start);

    const auto file = dir / "bandit_v2.ckpt";
    engine_test::runPython(banditStateDictScript(file, widths, ""));
    BanditV2Model model(options);
    loadCheckpoint(model, file.string());
    // Loading without an error is not enough: this compares the number of tensors and every value,
    // so a parameter left at its random start is caught.
    bandsplit_test::expectHoldsCheckpoint(model, file.string());
    torch::NoGradGuard noGrad;
    EXPECT_EQ(model.separate(torch::randn({ 1, 2, 300 })).sizes(), (std::vector<int64_t> { 1, 2, 2, 300 }));

    const auto broken = dir / "broken.ckpt";
    // One tensor is missing and another has the wrong shape. Both names must appear in the one
    // message, so the loader has to gather problems instead of stopping at the first.
    engine_test::runPython(banditStateDictScript(
        broken, widths,
        "del sd['tf_model.layers.2.recurrent.weight_hh_l0_reverse']\n"
        "sd['stem_mask_estimators.snare.band_heads.2.output_layer.0.weight'] = torch.zeros(3, 3)\n"));
    BanditV2Model fresh(options);
    const auto message = errorOf([&] { loadCheckpoint(fresh, broken.string()); });
    EXPECT_NE(message.find("tf_model.layers.2.recurrent.weight_hh_l0_reverse"), std::string::npos) << message;
    EXPECT_NE(message.find("stem_mask_estimators.snare.band_heads.2.output_layer.0.weight"), std::string::npos)
        << message;
}
