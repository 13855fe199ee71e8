/*
 * Tests the BS-RoFormer separation model and its factory on networks small enough for a unit test.
 * smallOptions gives base settings, which tests adjust before building a model; random signals
 * then go through forward, the loss or the backward pass. The checks cover output scale and shape,
 * refused inputs and options, parameter names, the parts of the loss, and gradients that must stay
 * the same when work is shared or activations are recomputed. No trained weights are needed:
 * expected values come from forced masks or from a second computation of the same thing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "RoformerTestSupport.h"
#include "models/common/SharedWork.h"
#include "models/roformer/BsRoformerModel.h"
#include "models/roformer/RoformerFactory.h"

using namespace pexora;
using roformer_test::MaskCase;

namespace
{
// 64-point transform: 33 bins.
BsRoformerOptions smallOptions(bool stereo, int64_t stems)
{
    BsRoformerOptions o;
    // Runs first, so that the assignments below have the last word on the options they set.
    roformer_test::shrinkForTests(o, 16, 8, 64);
    o.is_stereo = stereo;
    o.stem_count = stems;
    // Must sum to the bin count of the transform: 8 + 8 + 17 = 33 = 64 / 2 + 1. A change of
    // transform size needs new widths here, or the constructor throws.
    o.band_widths = { 8, 8, 17 };
    o.mask_depth = 2;
    o.mask_expansion = 2;
    o.loss_window_sizes = { 64, 32 };
    return o;
}
}

// Empty on purpose: it only gives the parameterised tests a suite name and the MaskCase parameter
// type.
class BsRoformerMaskTest : public ::testing::TestWithParam<MaskCase>
{
};

// With every mask forced to a known value per stem and channel, the network
// must give back the input scaled by that value in the right place.
TEST_P(BsRoformerMaskTest, ForcedMasksScaleTheInputPerStemAndChannel)
{
    const auto layout = GetParam();
    BsRoformerModel model(smallOptions(layout.stereo, layout.stems));
    model.eval();
    // Runs from 0.25 for stem 0, channel 0 to 3 * 2 / 4 = 1.5 for stem 2, channel 1. Within one
    // stem the channels differ, and within one channel the stems differ, so a mask applied along
    // the wrong axis changes the result.
    auto value = [](int64_t stem, int64_t channel) { return (stem + 1.0) * (channel + 1.0) / 4.0; };
    roformer_test::expectForcedMasksScaleTheInput(model.mask_estimators,
                                                  [&model](const torch::Tensor& x) { return model.forward(x); }, layout,
                                                  { value, 1, 3, 1001 });
}

// Mono and stereo, each with one stem and with several, so the single-stem and single-channel
// shapes are covered as well as the general one.
INSTANTIATE_TEST_SUITE_P(Layouts, BsRoformerMaskTest,
                         ::testing::Values(MaskCase { false, 1 }, MaskCase { false, 3 }, MaskCase { true, 1 },
                                           MaskCase { true, 3 }));

// Two axes are read as chunks and samples. The output still has all four axes, chunks, stems,
// channels, samples, with a channel axis of size 1.
TEST(BsRoformerModel, MonoModelTakesChunksWithoutChannelAxis)
{
    BsRoformerModel model(smallOptions(false, 2));
    model.eval();
    torch::NoGradGuard noGrad;
    auto mixture = torch::randn({ 2, 300 });
    auto a = model.forward(mixture);
    auto b = model.forward(mixture.unsqueeze(1));
    EXPECT_EQ(a.sizes(), (std::vector<int64_t> { 2, 2, 1, 300 }));
    EXPECT_TRUE(torch::allclose(a, b));
}

// Leaving out the channel axis is a shortcut for mono models only: a stereo model refuses two axes
// just as it refuses one channel.
TEST(BsRoformerModel, ChannelCountMustMatchTheModel)
{
    BsRoformerModel mono(smallOptions(false, 1));
    BsRoformerModel stereo(smallOptions(true, 1));
    torch::NoGradGuard noGrad;
    EXPECT_THROW(mono.forward(torch::randn({ 1, 2, 300 })), std::invalid_argument);
    EXPECT_THROW(stereo.forward(torch::randn({ 1, 1, 300 })), std::invalid_argument);
    EXPECT_THROW(stereo.forward(torch::randn({ 1, 300 })), std::invalid_argument);
}

TEST(BsRoformerModel, ChunksDoNotMix)
{
    // Two groups with linear stacks and dense skips bring the optional paths into the check too,
    // as a wrong axis in one of them could mix chunks.
    auto options = smallOptions(true, 2);
    options.group_count = 2;
    options.linear_depth = 1;
    options.dense_skips = true;
    BsRoformerModel model(options);
    model.eval();
    torch::NoGradGuard noGrad;
    auto mixture = torch::randn({ 3, 2, 400 });
    auto all = model.forward(mixture);
    // narrow keeps the batch axis, giving {1, 2, 400}. The middle chunk has a neighbour on both
    // sides, so leakage from either would show. The tolerance is there because another batch size
    // may round differently.
    auto second = model.forward(mixture.narrow(0, 1, 1));
    EXPECT_TRUE(torch::allclose(all.narrow(0, 1, 1), second, 1e-4, 1e-5));
}

TEST(BsRoformerModel, GroupsHoldTwoOrThreeStacks)
{
    auto options = smallOptions(false, 1);
    options.group_count = 2;
    BsRoformerModel two(options);
    // Set after the first model is built, so only the second one gets the third stack per group.
    options.linear_depth = 1;
    BsRoformerModel three(options);
    // Fatal, because the lines below index into the groups.
    ASSERT_EQ(two.layers->size(), 2u);
    EXPECT_EQ(two.layers[0]->children().size(), 2u);
    EXPECT_EQ(three.layers[1]->children().size(), 3u);
}

TEST(BsRoformerModel, BandsMustCoverTheBinsExactly)
{
    // 8 + 8 + 16 = 32, one short of the 33 bins. The message has to give both numbers, so that a
    // user can see how far off the widths are.
    auto options = smallOptions(false, 1);
    options.band_widths = { 8, 8, 16 };
    try
    {
        BsRoformerModel model(options);
        FAIL() << "band sum 32 accepted for 33 bins";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("33 bins"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("sum to 32"), std::string::npos) << e.what();
    }
    // A single band covers all 33 bins exactly and is still refused, so a matching sum is not
    // enough.
    options.band_widths = { 33 };
    EXPECT_THROW(BsRoformerModel model(options), std::invalid_argument);
}

TEST(BsRoformerModel, DefaultBandsFitTheDefaultTransform)
{
    // Transform size and band widths stay at their defaults, which are what is tested. With no
    // groups and minimal widths the construction stays cheap.
    BsRoformerOptions o;
    o.width = 8;
    o.group_count = 0;
    o.head_width = 4;
    o.head_count = 1;
    o.mask_depth = 1;
    o.mask_expansion = 1;
    EXPECT_NO_THROW(BsRoformerModel model(o));
    EXPECT_EQ(bs_roformer_default_bands().size(), 62u);
}

TEST(BsRoformerModel, LossIsWaveformPlusWeightedResolutionSum)
{
    auto options = smallOptions(true, 2);
    options.resolution_loss_weight = 0.5;
    BsRoformerModel model(options);
    torch::manual_seed(3);
    auto mixture = torch::randn({ 2, 2, 500 });
    auto target = torch::randn({ 2, 2, 2, 520 }); // longer than the output: trimmed
    // The model stays in training mode here, and the comparisons below need a repeated forward
    // pass to give the same output.
    auto parts = model.forwardWithLossParts(mixture, target);
    EXPECT_EQ(parts.total.dim(), 0);
    EXPECT_NEAR(parts.total.item<double>(), parts.waveform.item<double>() + 0.5 * parts.resolution.item<double>(),
                1e-5);
    auto separated = model.forward(mixture);
    auto expectedWave = (separated - target.narrow(-1, 0, 500)).abs().mean();
    EXPECT_NEAR(parts.waveform.item<double>(), expectedWave.item<double>(), 1e-5);
    EXPECT_NEAR(model.forward(mixture, target).item<double>(), parts.total.item<double>(), 1e-5);
    // With the references' transforms made beforehand (as a trainer makes them with the batch).
    const auto spectra = referenceSpectra(target, 500, model.loss_settings);
    // One entry per loss window size.
    ASSERT_EQ(spectra.size(), model.loss_settings.loss_window_sizes.size());
    // Compared exactly: preparing the transforms early may move the work but not change the
    // result.
    EXPECT_EQ(roformerLoss(separated, target, spectra, model.loss_settings).total.item<double>(),
              roformerLoss(separated, target, model.loss_settings).total.item<double>());

    // The loss trains the network.
    parts.total.backward();
    // A gradient is undefined until a backward pass reaches the parameter. The band split sits at
    // the input end, so a defined one there shows that the loss reaches back through the network.
    EXPECT_TRUE(model.band_split->parameters()[0].grad().defined());
}

// Under training with the work shared out in pieces over helper threads
// (transform, features, layers, norms, loss), the loss and every gradient are
// those of the unshared step.
TEST(BsRoformerModel, SharedTrainingStepGivesTheUnsharedLossAndGradients)
{
    BsRoformerModel model(smallOptions(true, 2));
    torch::manual_seed(5);
    const auto mixture = torch::randn({ 1, 2, 700 });
    const auto target = torch::randn({ 1, 2, 2, 700 });
    const auto gradients = [&](int pieces, double* loss) {
        // Gradients accumulate over backward passes; without this the second run would be compared
        // with its own gradients plus those of the first.
        model.zero_grad();
        // One piece asks for no helpers, three pieces for two. The scope lives to the end of the
        // lambda and so spans the backward pass as well.
        const SharedWorkScope sharing(pieces, pieces - 1);
        const auto parts = model.forwardWithLossParts(mixture, target);
        parts.total.backward();
        *loss = parts.total.item<double>();
        // Cloned, so the next run cannot alter the snapshot. An undefined gradient keeps its place
        // as an empty tensor, so index i means the same parameter in both runs and in the list of
        // names.
        std::vector<torch::Tensor> all;
        for (const auto& p : model.parameters())
            all.push_back(p.grad().defined() ? p.grad().clone() : torch::Tensor());
        return all;
    };
    double unsharedLoss = 0.0, sharedLoss = 0.0;
    const auto unshared = gradients(1, &unsharedLoss);
    const auto shared = gradients(3, &sharedLoss);
    EXPECT_NEAR(sharedLoss, unsharedLoss, 1e-6 * std::abs(unsharedLoss));
    ASSERT_EQ(shared.size(), unshared.size());
    const auto names = model.named_parameters().keys();
    for (size_t i = 0; i < shared.size(); ++i)
    {
        ASSERT_TRUE(shared[i].defined() && unshared[i].defined()) << names[i];
        // The bound is 1e-6 + 1e-4 * |unshared|: a gradient of 0.01 may differ by 2e-6. Splitting
        // a sum into pieces changes its rounding, so exact equality cannot be asked for.
        EXPECT_TRUE(torch::allclose(shared[i], unshared[i], 1e-4, 1e-6))
            << names[i] << ": " << (shared[i] - unshared[i]).abs().max().item<float>() << " of "
            << unshared[i].abs().max().item<float>();
    }
}

TEST(BsRoformerModel, EmptyLossWindowsLeaveTheWaveformTerm)
{
    auto options = smallOptions(false, 1);
    // With no window size there is no resolution term to add, so that part must be exactly 0, not
    // merely small.
    options.loss_window_sizes.clear();
    BsRoformerModel model(options);
    auto mixture = torch::randn({ 1, 300 });
    auto target = torch::randn({ 1, 300 }); // one channel, no channel axis
    auto parts = model.forwardWithLossParts(mixture, target);
    EXPECT_EQ(parts.resolution.item<double>(), 0.0);
    EXPECT_NEAR(parts.total.item<double>(), parts.waveform.item<double>(), 1e-7);
}

TEST(BsRoformerModel, MultiStemTargetMustHaveAStemAxis)
{
    // The first target lacks the stem axis; the second has one, but with three stems for a model
    // of two.
    BsRoformerModel model(smallOptions(true, 2));
    auto mixture = torch::randn({ 1, 2, 300 });
    EXPECT_THROW(model.forward(mixture, torch::randn({ 1, 2, 300 })), std::invalid_argument);
    EXPECT_THROW(model.forward(mixture, torch::randn({ 1, 3, 2, 300 })), std::invalid_argument);
}

// Weights are stored under these names, so renaming a member or reordering submodules makes
// existing weight files fail to load. In layers.0.2.layers.0.1.net.4.bias the numbers are group 0,
// its third stack, that stack's first layer, the layer's second part and entry 4 of its net. The
// options matter: a third stack needs linear_depth 1, and mask_estimators.1 needs two stems.
TEST(BsRoformerModel, StateDictNamesFollowTheMembers)
{
    auto options = smallOptions(true, 2);
    options.linear_depth = 1;
    BsRoformerModel model(options);
    std::set<std::string> names;
    for (auto& p : model.named_parameters())
        names.insert(p.key());
    for (const char* expected : {
             "layers.0.0.layers.0.0.norm.gain",
             "layers.0.0.layers.0.0.qkv_projection.0.weight",
             "layers.0.0.layers.0.0.temperature",
             "layers.0.0.layers.0.0.output_projection.1.weight",
             "layers.0.1.layers.0.0.qkv_projection.weight",
             "layers.0.1.layers.0.0.gate_projection.weight",
             "layers.0.1.layers.0.0.gate_projection.bias",
             "layers.0.1.layers.0.0.output_projection.0.weight",
             "layers.0.2.layers.0.1.net.0.gain",
             "layers.0.2.layers.0.1.net.1.weight",
             "layers.0.2.layers.0.1.net.4.bias",
             "output_norm.gain",
             "band_split.band_projections.2.0.gain",
             "band_split.band_projections.2.1.weight",
             "mask_estimators.1.band_heads.2.0.0.weight",
             "mask_estimators.1.band_heads.2.0.2.bias",
         })
        EXPECT_TRUE(names.count(expected)) << expected;
    EXPECT_FALSE(names.count("layers.0.1.layers.0.0.qkv_projection.bias"));
    EXPECT_FALSE(names.count("layers.0.1.norm.gain")); // stacks end without a norm
    // A registered buffer would add an entry to the saved state, which existing weight files would
    // not have.
    EXPECT_TRUE(model.named_buffers().is_empty());
}

TEST(BsRoformerFactory, BuildsFromTheModelSection)
{
    // ignored_option and use_flash must be accepted without effect on the build, unlike the
    // unknown name refused in the error cases below.
    auto section = roformer_test::yaml(R"(
width: 16
group_count: 1
is_stereo: true
stem_count: 2
time_depth: 1
band_depth: 1
head_width: 8
head_count: 2
fft_size: 64
hop_size: 16
window_length: 64
band_widths: [8, 8, 17]
mask_depth: 1
mask_expansion: 1
window_function: hann
loss_window_function: hamming
ignored_option: [anything, 3]
use_flash: false
)");
    auto network = buildBsRoformerModel(section);
    network->eval();
    torch::NoGradGuard noGrad;
    // 257 = 16 * 16 + 1 is not a whole number of hops, and the output must still have the input's
    // length.
    auto out = network->separate(torch::randn({ 2, 2, 257 }));
    EXPECT_EQ(out.sizes(), (std::vector<int64_t> { 2, 2, 2, 257 }));
}

// A model section as YAML text and a fragment that the error message must contain.
struct OptionErrorCase
{
    const char* section;
    const char* mentions;
};

class BsRoformerOptionErrors : public ::testing::TestWithParam<OptionErrorCase>
{
};

TEST_P(BsRoformerOptionErrors, NameTheOffendingOption)
{
    // Only std::invalid_argument is caught; an exception of another type, such as one from the
    // YAML library, would fail the test.
    try
    {
        buildBsRoformerModel(roformer_test::yaml(GetParam().section));
        FAIL() << "accepted: " << GetParam().section;
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find(GetParam().mentions), std::string::npos) << e.what();
    }
}

// Apart from the missing-option cases and the list, each section holds the two required options,
// so the error can only come from the entry under test. The list is refused for not being a
// mapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, BsRoformerOptionErrors,
    ::testing::Values(OptionErrorCase { "{width: 8, group_count: 1, band_count: 4}", "unknown option 'band_count'" },
                      OptionErrorCase { "{group_count: 1}", "missing required option 'width'" },
                      OptionErrorCase { "{width: 8}", "missing required option 'group_count'" },
                      OptionErrorCase { "{width: 8, group_count: 1, band_widths: 4}", "'band_widths'" },
                      OptionErrorCase { "{width: 8, group_count: 1, band_widths: [1, x]}", "'band_widths'" },
                      OptionErrorCase { "{width: 8, group_count: 1, loss_window_sizes: [a]}", "'loss_window_sizes'" },
                      OptionErrorCase { "{width: 8, group_count: 1, window_function: square}", "'window_function'" },
                      OptionErrorCase { "{width: 8, group_count: 1, loss_window_function: null}",
                                        "'loss_window_function'" },
                      OptionErrorCase { "{width: eight, group_count: 1}", "'width'" },
                      OptionErrorCase { "{width: 8, group_count: 1, is_stereo: maybe}", "'is_stereo'" },
                      OptionErrorCase { "[1, 2]", "mapping" }));

// Checkpointed activations are recomputed in the backward pass: same loss,
// same gradients, for every learned value.
TEST(BsRoformerModel, CheckpointedActivationsGiveTheSameGradients)
{
    auto options = smallOptions(true, 2);
    options.linear_depth = 1;
    options.group_count = 2;
    options.dense_skips = true;
    BsRoformerModel plain(options);
    // The flag is the only difference between the two models' options.
    options.checkpoint_activations = true;
    BsRoformerModel checkpointed(options);
    {
        // The two models start with different random values, so they are made equal here: the
        // second gets the first's values plus noise, then the first takes them back. The noise
        // moves parameters off exact zeros, which could block gradients behind them. Copying in
        // place into parameters that require gradients throws unless gradient recording is off.
        torch::NoGradGuard noGrad;
        auto source = plain.parameters();
        auto target = checkpointed.parameters();
        for (size_t i = 0; i < source.size(); ++i)
            target[i].copy_(source[i] + 0.01 * torch::randn_like(source[i]));
        for (size_t i = 0; i < source.size(); ++i)
            source[i].copy_(target[i]);
    }
    torch::manual_seed(9);
    auto mixture = torch::randn({ 2, 2, 300 });
    auto target = torch::randn({ 2, 2, 2, 300 });
    auto a = plain.forward(mixture, target);
    auto b = checkpointed.forward(mixture, target);
    // Float sums may run in another order on a loaded machine: a few ulps apart.
    EXPECT_NEAR(a.item<double>(), b.item<double>(), 1e-6 * std::abs(a.item<double>()));
    // Here the checkpointed model runs its activations a second time, so an error in the
    // recomputation shows in the gradients even when both losses agree.
    a.backward();
    b.backward();
    auto pa = plain.named_parameters();
    auto pb = checkpointed.named_parameters();
    // Matched by name, so a failure tells which parameter differs.
    for (auto& p : pa)
    {
        // Fatal, because allclose cannot take an undefined tensor.
        ASSERT_TRUE(pb[p.key()].grad().defined()) << p.key();
        EXPECT_TRUE(torch::allclose(p.value().grad(), pb[p.key()].grad(), 1e-4, 1e-6)) << p.key();
    }
}
