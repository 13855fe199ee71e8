/*
 * Exercises the mel-band RoFormer from its frequency tables up to the complete network. The layout
 * tests feed small hand-made weight or membership tables through melBandMembership and
 * melBandLayout, where the expected lists can be worked out by eye. The model tests start from one
 * small option set, change the field under test before construction, and then check output shapes,
 * mask scaling, parameter names, losses or independence between chunks. Most inputs are random, so
 * those tests compare sizes or relations between results and not fixed sample values. The last
 * tests cover the factory's option errors and the padding helper.
 */
#include <gtest/gtest.h>

#include "RoformerTestSupport.h"
#include "models/common/MelFilterBank.h"
#include "models/roformer/MelBandLayout.h"
#include "models/roformer/MelBandRoformerModel.h"
#include "models/roformer/RoformerFactory.h"

using namespace pexora;
using roformer_test::MaskCase;

namespace
{
// 128-point transform at 8 kHz: 65 bins in 6 overlapping mel bands.
MelBandRoformerOptions smallMelBandOptions(bool stereo, int64_t stems)
{
    MelBandRoformerOptions o;
    roformer_test::shrinkForTests(o, 16, 8, 128);
    o.is_stereo = stereo;
    o.stem_count = stems;
    o.band_count = 6;
    o.sample_rate = 8000;
    o.mask_depth = 1;
    o.mask_expansion = 2;
    o.keep_input_length = true;
    // Both loss windows are shorter than the 400-sample mixture used by the loss test below.
    o.loss_window_sizes = { 64, 128 };
    return o;
}

// Flattens a tensor in row-major order into a vector that owns its copy. The conversion to kLong
// comes first because data_ptr<int64_t> needs that element type, and it turns a boolean table into
// zeros and ones. contiguous() is needed because the pointer range reads numel() adjacent
// elements, which a strided view does not guarantee.
std::vector<int64_t> values(const torch::Tensor& t)
{
    auto c = t.to(torch::kLong).contiguous();
    return std::vector<int64_t>(c.data_ptr<int64_t>(), c.data_ptr<int64_t>() + c.numel());
}
}

// Band 0 holds bins 0 to 2 and band 1 holds bins 2 to 4. Bin 2 is shared, so it appears twice in
// band_row_indices and has a count of 2 in bands_per_bin. An input size counts a real and an
// imaginary value per bin and channel: 3 bins x 2 x 1 channel = 6.
TEST(MelBandLayout, WorkedExample)
{
    auto membership = torch::tensor({ 1, 1, 1, 0, 0, 0, 0, 1, 1, 1 }, torch::kBool).view({ 2, 5 });
    auto mono = melBandLayout(membership, 1);
    EXPECT_EQ(values(mono.band_row_indices), (std::vector<int64_t> { 0, 1, 2, 2, 3, 4 }));
    EXPECT_EQ(values(mono.bins_per_band), (std::vector<int64_t> { 3, 3 }));
    EXPECT_EQ(values(mono.bands_per_bin), (std::vector<int64_t> { 1, 1, 2, 1, 1 }));
    EXPECT_EQ(mono.band_input_sizes, (std::vector<int64_t> { 6, 6 }));
    // With two channels, bin f takes rows 2f and 2f + 1, so the shared bin 2 becomes rows 4 and 5
    // in both bands, and the input size doubles to 3 x 2 x 2 = 12.
    auto stereo = melBandLayout(membership, 2);
    EXPECT_EQ(values(stereo.band_row_indices), (std::vector<int64_t> { 0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ(stereo.band_input_sizes, (std::vector<int64_t> { 12, 12 }));
}

TEST(MelBandLayout, RefusesUncoveredBinsAndEmptyBands)
{
    // Bands {0, 1} and {3, 4} leave bin 2 uncovered, while neither band is empty. The second table
    // is the reverse: band 0 covers all five bins and band 1 has none. Each table therefore breaks
    // one rule alone.
    auto gap = torch::tensor({ 1, 1, 0, 0, 0, 0, 0, 0, 1, 1 }, torch::kBool).view({ 2, 5 });
    EXPECT_THROW(melBandLayout(gap, 1), std::invalid_argument);
    auto empty = torch::tensor({ 1, 1, 1, 1, 1, 0, 0, 0, 0, 0 }, torch::kBool).view({ 2, 5 });
    EXPECT_THROW(melBandLayout(empty, 1), std::invalid_argument);
}

// The bank gives no weight to bin 0 or bin 4, yet the result has bin 0 in the first band and bin 4
// in the last. Bin 3 stays uncovered: membership does not fill inner gaps, and refusing them is
// left to melBandLayout.
TEST(MelBandLayout, EdgeBinsAreForcedIntoTheOuterBands)
{
    auto bank = torch::zeros({ 2, 5 }, torch::kFloat64);
    bank.index_put_({ 0, 1 }, 0.5);
    bank.index_put_({ 1, 2 }, 1e-9); // any positive weight counts
    auto membership = melBandMembership(bank);
    EXPECT_EQ(values(membership), (std::vector<int64_t> { 1, 1, 0, 0, 0, 0, 0, 1, 0, 1 }));
}

TEST(MelFilterBank, TrianglesCoverTheSpectrumInDoublePrecision)
{
    auto bank = melFilterBank(44100.0, 2048, 60);
    // A 2048-point transform has 2048 / 2 + 1 = 1025 bins. The coverage check below takes bins 1
    // to 1023 and leaves out both end bins, the ones melBandMembership sets regardless of weight.
    ASSERT_EQ(bank.sizes(), (std::vector<int64_t> { 60, 1025 }));
    EXPECT_EQ(bank.scalar_type(), torch::kFloat64);
    EXPECT_GE(bank.min().item<double>(), 0.0);
    // Every bin between the first and the last edge has weight; band centres rise.
    auto coverage = (bank > 0).any(0);
    EXPECT_TRUE(coverage.narrow(0, 1, 1023).all().item<bool>());
    auto peaks = bank.argmax(1);
    // Compares the 59 neighbouring pairs of bands; >= also accepts two bands that peak at the same
    // bin.
    EXPECT_TRUE((peaks.narrow(0, 1, 59) >= peaks.narrow(0, 0, 59)).all().item<bool>());
    // 3000 Hz lies on the logarithmic part of the scale, above 1000 Hz, so the round trip tests
    // that branch. The next check pins the joint: 1000 / (200 / 3) = 15 mel.
    EXPECT_NEAR(melToHertz(hertzToMel(3000.0)), 3000.0, 1e-9);
    EXPECT_NEAR(hertzToMel(1000.0), 15.0, 1e-12);
}

// Holds no state; it gives TEST_P a fixture through which GetParam() delivers the MaskCase.
class MelBandMaskTest : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(MelBandMaskTest, ForcedMasksScaleTheInputPerStemAndChannel)
{
    const auto layout = GetParam();
    MelBandRoformerModel model(smallMelBandOptions(layout.stereo, layout.stems));
    model.eval();
    // Stem 0 gets 0.5 and 0.75 for its two channels, stem 1 gets 1.0 and 1.5. The factor differs
    // between channels of one stem and between stems of one channel, so confusing either index
    // alone changes the expected output.
    auto value = [](int64_t stem, int64_t channel) { return (stem + 1.0) * (channel + 2.0) / 4.0; };
    roformer_test::expectForcedMasksScaleTheInput(model.mask_estimators,
                                                  [&model](const torch::Tensor& x) { return model.forward(x); }, layout,
                                                  { value, 2, 2, 999 });
}

// Where there is more than one stem, the stem and channel counts differ (2 and 1, 3 and 2), so
// exchanging those axes also changes the shape.
INSTANTIATE_TEST_SUITE_P(Layouts, MelBandMaskTest,
                         ::testing::Values(MaskCase { false, 1 }, MaskCase { false, 2 }, MaskCase { true, 1 },
                                           MaskCase { true, 3 }));

TEST(MelBandRoformerModel, WithoutKeepInputLengthReturnsTheTransformsLength)
{
    auto options = smallMelBandOptions(false, 1);
    // The transform covers whole hops, so the last 1000 - 992 = 8 samples are missing from the
    // output when the input length is not restored.
    options.keep_input_length = false;
    MelBandRoformerModel model(options);
    model.eval();
    torch::NoGradGuard noGrad;
    auto out = model.forward(torch::randn({ 1, 1000 }));
    // 1000 samples, hop 32: 32 frames -> 31 hops.
    EXPECT_EQ(out.sizes(), (std::vector<int64_t> { 1, 1, 31 * 32 }));
}

TEST(MelBandRoformerModel, ShorterWindowThanTransformBuilds)
{
    auto options = smallMelBandOptions(true, 1);
    // The window is shorter than the 128-point transform, so the two lengths must be handled
    // separately. The output still has 500 samples, which is no multiple of the hop, because
    // keep_input_length stays on; with one stem there is no stem axis.
    options.window_length = 96;
    MelBandRoformerModel model(options);
    torch::NoGradGuard noGrad;
    EXPECT_EQ(model.forward(torch::randn({ 1, 2, 500 })).sizes(), (std::vector<int64_t> { 1, 2, 500 }));
}

TEST(MelBandRoformerModel, BandLayoutIsNotPartOfTheStateDict)
{
    auto options = smallMelBandOptions(true, 2);
    // Adds a linear-attention stack at the front of the group, which moves the time stack to index
    // 1 and the band stack to index 2. The names below depend on that order.
    options.linear_depth = 1;
    MelBandRoformerModel model(options);
    EXPECT_TRUE(model.named_buffers().is_empty());
    std::set<std::string> names;
    for (auto& p : model.named_parameters())
        names.insert(p.key());
    // Index 5 is the last of the six bands and mask_estimators.1 is the second stem. With
    // mask_depth 1 a mask perceptron is linear, tanh, linear, so its final weight sits at index 2.
    // Renaming or reordering modules breaks loading of existing state dicts.
    for (const char* expected :
         { "layers.0.0.layers.0.0.temperature", "layers.0.1.norm.gain", "layers.0.2.layers.0.0.gate_projection.weight",
           "band_split.band_projections.5.1.weight", "mask_estimators.1.band_heads.5.0.2.weight" })
        EXPECT_TRUE(names.count(expected)) << expected;
    EXPECT_FALSE(names.count("output_norm.gain"));
    // Stereo has two rows for each bin in a band, and a bin shared by bands counts once per band.
    // The next check holds because both sums count the same membership cells, by band and by bin.
    EXPECT_EQ(values(model.band_row_indices).size(), 2 * values(model.bins_per_band.sum()).front());
    EXPECT_EQ(values(model.bins_per_band.sum()), values(model.bands_per_bin.sum()));
}

TEST(MelBandRoformerModel, LossPartsAndTargetChecks)
{
    MelBandRoformerModel model(smallMelBandOptions(false, 2));
    auto mixture = torch::randn({ 2, 1, 400 });
    // The target is chunks x stems x channels x samples. Its 450 samples against the mixture's 400
    // must be accepted. Since total equals the plain sum of the parts, any weighting has to be
    // inside the parts already.
    auto parts = model.forwardWithLossParts(mixture, torch::randn({ 2, 2, 1, 450 }));
    EXPECT_NEAR(parts.total.item<double>(), parts.waveform.item<double>() + parts.resolution.item<double>(), 1e-5);
    // Two stems need a stem axis in the target, so a target shaped like the mixture is refused.
    EXPECT_THROW(model.forward(mixture, torch::randn({ 2, 1, 400 })), std::invalid_argument);
}

TEST(MelBandRoformerModel, ChunksDoNotMix)
{
    auto options = smallMelBandOptions(true, 2);
    // Includes the linear-attention stack in the check, since it reshapes the batch in its own
    // way.
    options.linear_depth = 1;
    MelBandRoformerModel model(options);
    model.eval();
    torch::NoGradGuard noGrad;
    auto mixture = torch::randn({ 3, 2, 600 });
    auto all = model.forward(mixture);
    // Running the third chunk alone must match its result within the batch. narrow keeps a batch
    // axis of length 1, and the tolerances leave room for rounding that differs with batch size.
    EXPECT_TRUE(torch::allclose(all.narrow(0, 2, 1), model.forward(mixture.narrow(0, 2, 1)), 1e-4, 1e-5));
}

TEST(MelBandRoformerFactory, UnknownAndMissingOptionsAreNamed)
{
    try
    {
        buildMelBandRoformerModel(roformer_test::yaml("{width: 8, group_count: 1, band_widths: [1, 2]}"));
        // Reached only if no exception was thrown. An exception of another type is not caught here
        // and fails the test as well.
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("unknown option 'band_widths'"), std::string::npos) << e.what();
    }
    EXPECT_THROW(buildMelBandRoformerModel(roformer_test::yaml("{width: 8}")), std::invalid_argument);
}

TEST(PadAtDim, PadsOneAxis)
{
    auto t = torch::ones({ 2, 3, 4 });
    // The pair is the padding before and after: 1 + 4 + 2 = 7 on the last axis.
    EXPECT_EQ(pad_at_dim(t, { 1, 2 }, -1).sizes(), (std::vector<int64_t> { 2, 3, 7 }));
    auto first = pad_at_dim(t, { 1, 0 }, 0, 5.0);
    EXPECT_EQ(first.sizes(), (std::vector<int64_t> { 3, 3, 4 }));
    // The fill value at index 0 shows that the first number of the pair pads the front.
    EXPECT_EQ(first[0][0][0].item<double>(), 5.0);
    // On three axes, -2 and 1 name the same axis; equal compares shape and contents.
    EXPECT_TRUE(torch::equal(pad_at_dim(t, { 2, 1 }, -2), pad_at_dim(t, { 2, 1 }, 1)));
}
