/*
 * Runs tiny band-split core networks and compares their output with the same steps spelled out by
 * hand on their public submodules. Two helpers supply the option sets, one with side-by-side and
 * one with overlapping bands, and the tests copy and alter them. In the hand-made versions data
 * goes through band split, sequence layer and mask estimator in that order, and the input is then
 * multiplied by the mask. The other tests cover refused option sets and the mask functions called
 * directly, including masks that carry a small kernel for each bin.
 */
#include <gtest/gtest.h>

#include "BandSplitTestSupport.h"
#include "models/bandsplit/BandSpecSelection.h"
#include "models/bandsplit/CoreNetworks.h"

using namespace pexora;
using bandsplit_test::errorOf;

namespace
{
// 33 bins (FFT 64) in three side-by-side bands; small widths.
CoreNetworkOptions smallCore(std::vector<std::string> stems = { "kick", "snare" })
{
    CoreNetworkOptions o;
    o.channels = 1;
    o.stem_names = std::move(stems);
    o.band_specs = { { 0, 3 }, { 3, 9 }, { 9, 33 } };
    o.sequence_depth = 1;
    o.embedding_width = 8;
    o.sequence_hidden_width = 8;
    o.hidden_width = 10;
    o.freq_bins = 33;
    return o;
}

// Keeps the 33 bins of smallCore, so the mel layout has to be requested with FFT 64 (64 / 2 + 1 =
// 33). Overlapping bands need both the weights and the bin count; RefusedConstructions removes
// each in turn.
CoreNetworkOptions overlappingCore()
{
    auto o = smallCore();
    auto layout = get_band_specs("mel", 64, 8000, 5);
    o.band_specs = layout.band_specs;
    o.band_weights = layout.freq_weights;
    o.overlapping_bands = true;
    return o;
}
}

TEST(CoreNetworks, EveryStemIsTheMixtureTimesItsOwnMask)
{
    torch::manual_seed(4);
    torch::NoGradGuard noGrad;
    const auto x = torch::randn({ 2, 2, 33, 6 }, torch::kComplexFloat); // stereo: channels folded into the batch
    for (bool overlapping : { false, true })
    {
        MultiStemCoreA core(overlapping ? overlappingCore() : smallCore());
        auto result = core.forward(x, c10::nullopt, true);
        ASSERT_EQ(result.spectrogram.size(), 2u);
        EXPECT_EQ(result.spectrogram[0].first, "kick");
        EXPECT_EQ(result.spectrogram[1].first, "snare");
        // Repeats the folding by hand: 2 items of 2 channels become 4 mono items, which fits
        // channels = 1.
        const auto xr = x.reshape({ -1, 1, 33, 6 });
        const auto q = core.sequence_layer->forward(core.band_split_layer->forward(xr));
        for (const auto& [stem, estimate] : result.spectrogram)
        {
            EXPECT_EQ(estimate.sizes(), x.sizes()) << stem;
            // Both passes of the outer loop take this cast, so the side-by-side estimators must be
            // reachable through this type too.
            auto m = core.mask_estimators[stem]->as<OverlappingMaskEstimator>()->forward(q);
            EXPECT_TRUE(torch::allclose(estimate, (xr * m).reshape(x.sizes()))) << stem;
        }
        // Two entries sharing one estimator would pass the loop above; this comparison tells them
        // apart.
        EXPECT_FALSE(torch::allclose(result.spectrogram[0].second, result.spectrogram[1].second));
        EXPECT_TRUE(
            torch::equal(core.forward(x, c10::nullopt, false).spectrogram[0].second, result.spectrogram[0].second));
    }
    const std::vector<std::shared_ptr<MaskingCoreNetwork>> others {
        std::make_shared<MultiStemCoreB>(smallCore()), std::make_shared<MultiStemCoreC>(smallCore()),
        std::make_shared<MultiStemCoreB>(overlappingCore())
    };
    for (const auto& core : others)
    {
        auto result = core->forward(x);
        ASSERT_EQ(result.spectrogram.size(), 2u);
        EXPECT_EQ(result.spectrogram[1].second.sizes(), x.sizes());
    }
    // The empty braces replace the default stems with an empty list, which is accepted and yields
    // no estimates.
    EXPECT_TRUE(MultiStemCoreA(smallCore({})).forward(x).spectrogram.empty());
}

TEST(CoreNetworks, RefusedConstructions)
{
    auto stereo = smallCore();
    stereo.channels = 2;
    auto reserved = smallCore({ "kick", "mixture" });
    auto repeated = smallCore({ "kick", "snare", "kick" });
    auto empty = smallCore({ "kick", "" });
    auto multAdd = smallCore();
    multAdd.mult_add_masks = true;
    auto multAddOverlapping = overlappingCore();
    multAddOverlapping.mult_add_masks = true;
    auto noWeights = overlappingCore();
    noWeights.band_weights.reset();
    auto noBins = overlappingCore();
    noBins.freq_bins.reset();
    auto shortLayout = smallCore();
    // Stops at bin 30 while freq_bins stays 33, so bins 30 to 32 belong to no band.
    shortLayout.band_specs = { { 0, 3 }, { 3, 30 } };
    auto kernelSideBySide = smallCore();
    const struct
    {
        // Wrapped so that construction happens inside errorOf; the lambdas hold references to the
        // option sets above, which outlive the table.
        std::function<void()> build;
        const char* mentions;
    } cases[] = {
        { [&] { MultiStemCoreA core(stereo); }, "in_channels" },
        { [&] { MultiStemCoreA core(reserved); }, "'mixture'" },
        { [&] { MultiStemCoreB core(repeated); }, "'kick' is listed twice" },
        { [&] { MultiStemCoreC core(empty); }, "empty" },
        { [&] { MultiStemCoreA core(multAdd); }, "mult_add_masks" },
        { [&] { MultiStemCoreB core(multAddOverlapping); }, "mult_add_masks" },
        { [&] { MultiStemCoreA core(noWeights); }, "band weights" },
        { [&] { MultiStemCoreA core(noBins); }, "bin count" },
        { [&] { MultiStemCoreA core(shortLayout); }, "end at bin 30" },
        { [&] { KernelMaskCoreA core(kernelSideBySide); }, "overlapping" },
        { [&] { KernelMaskCoreA core(overlappingCore()); }, "KernelMaskEstimator" },
    };
    for (const auto& c : cases)
    {
        const auto message = errorOf(c.build);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << c.mentions << ": " << message;
    }
}

TEST(CoreNetworks, MultAddMaskIsProductPlusOffset)
{
    auto x = torch::randn({ 2, 1, 4, 3 });
    // The last axis holds a factor and an offset: a value of 3 with the pair (2, 1) becomes 3 * 2
    // + 1 = 7.
    auto m = torch::randn({ 2, 1, 4, 3, 2 });
    EXPECT_TRUE(torch::allclose(MultiStemCoreA::_mult_add_mask(x, m), x * m.select(-1, 0) + m.select(-1, 1)));
    EXPECT_THROW(MultiStemCoreA::_mult_add_mask(x, x), c10::Error);
    EXPECT_TRUE(torch::equal(CoreNetworkBase::product_mask(x, torch::full({ 1, 1, 4, 1 }, 2.0)), x * 2));
}

TEST(KernelMasks, OneByOneAndCentreOnlyKernels)
{
    torch::manual_seed(5);
    KernelMaskCoreBase core;
    const auto x = torch::randn({ 3, 1, 5, 4 }, torch::kComplexFloat);
    // 1 x 1: the plain product, kernel axes dropped.
    auto m1 = torch::randn({ 3, 1, 1, 1, 5, 4 });
    // The first squeeze moves the second kernel axis to position 2, hence the same index twice.
    EXPECT_TRUE(torch::allclose(core.mask(x, m1), x * m1.squeeze(2).squeeze(2)));
    // old_mask takes the two kernel axes in front, mask takes them after batch and channel.
    EXPECT_TRUE(torch::allclose(KernelMaskCoreBase::old_mask(x, m1.permute({ 2, 3, 0, 1, 4, 5 })),
                                x * m1.squeeze(2).squeeze(2)));
    // 3 x 3 with only the centre set: every bin kept as it is.
    auto centre = torch::zeros({ 3, 1, 3, 3, 5, 4 });
    // Each select drops one kernel axis, so both use axis 2. The result is a view, and filling it
    // writes into centre.
    centre.select(2, 1).select(2, 1).fill_(1.0);
    EXPECT_TRUE(torch::allclose(core.mask(x, centre), x));
    EXPECT_TRUE(torch::allclose(KernelMaskCoreBase::old_mask(x, centre.permute({ 2, 3, 0, 1, 4, 5 })), x));
    // All-ones 3 x 3: old_mask sums each bin's in-range neighbours, never
    // wrapping around from the far edge.
    auto ones = torch::ones({ 3, 3, 3, 1, 5, 4 });
    auto summed = KernelMaskCoreBase::old_mask(x, ones);
    // The zero border turns 5 x 4 bins into 7 x 6, and the nine shifted windows below add up each
    // bin's neighbourhood. Corner bin (0, 0) collects 4 real values and 5 zeros.
    auto padded = torch::constant_pad_nd(x, { 1, 1, 1, 1 });
    auto expected = torch::zeros_like(x);
    for (int64_t i = 0; i < 3; ++i)
        for (int64_t j = 0; j < 3; ++j)
            expected += padded.slice(2, i, i + 5).slice(3, j, j + 4);
    EXPECT_TRUE(torch::allclose(summed, expected, 1e-5, 1e-6));
    EXPECT_THROW(core.mask(x, torch::ones({ 3, 1, 5, 4 })), c10::Error);
}

TEST(CoreNetworks, SingleStemNetworksMaskTheirInputAsItIs)
{
    torch::manual_seed(6);
    torch::NoGradGuard noGrad;
    auto o = smallCore();
    // Must equal the channel axis of x, because these networks do not fold channels into the
    // batch.
    o.channels = 2;
    o.activation_options.reset();
    o.sequence_real_option = 0.25;
    SingleStemCoreA a(o);
    SingleStemCoreB b(o);
    const auto x = torch::randn({ 2, 2, 33, 6 }, torch::kComplexFloat);
    for (SingleStemCoreBase* core : { static_cast<SingleStemCoreBase*>(&a), static_cast<SingleStemCoreBase*>(&b) })
    {
        auto m = core->mask_estimators->forward(core->sequence_layer->forward(core->band_split_layer->forward(x)));
        EXPECT_TRUE(torch::allclose(core->forward(x), x * m));
        EXPECT_EQ(core->forward(x).sizes(), x.sizes());
    }
}
