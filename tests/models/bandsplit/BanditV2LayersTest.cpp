/*
 * Checks the parts of the v2 band-split separator one at a time: band layouts and their weights,
 * per-band input features, mask heads, mask estimation over all bands, and the time-frequency
 * stack. Where exact values matter, learned weights are replaced by zeros, an identity or fixed
 * biases, so the expected output can be worked out by hand. Refusals are checked by exception type
 * or through errorOf, which returns an empty string when nothing is thrown, so the search for the
 * expected word then fails the test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BandSplitTestSupport.h"
#include "models/bandsplit/bandit_v2/BandSplitLayerV2.h"
#include "models/bandsplit/bandit_v2/MaskHeads.h"
#include "models/bandsplit/bandit_v2/OverlapMaskEstimation.h"
#include "models/bandsplit/bandit_v2/TimeFrequencyStackV2.h"

using namespace pexora;
using namespace pexora::bandit_v2;
using bandsplit_test::errorOf;

TEST(BanditV2BandSpecs, TheSharedChecksAndLayoutsUnderTheirV2Names)
{
    enum Outcome
    {
        Pass,
        Refused
    };
    auto outcome = [](auto check) {
        try
        {
            check();
            return Pass;
        }
        catch (const std::exception&)
        {
            return Refused;
        }
    };
    // The last three columns are the expected results of the width, overlap and gap checks, each
    // judging alone. The zero-width band { 4, 4 } fails only the first, an empty list only the gap
    // check, a negative start both others. One skipped bin passes the gap check ({ 0, 4 } then {
    // 5, 8 }), two do not ({ 6, 8 }), and a first band starting at 1 counts as a gap too.
    const struct
    {
        BandSpecList bands;
        Outcome nonzero, overlap, gap;
    } cases[] = {
        { {}, Pass, Pass, Refused },
        { { { 0, 4 }, { 4, 4 } }, Refused, Pass, Pass },
        { { { 0, 6 }, { 4, 10 } }, Pass, Pass, Pass },
        { { { 0, 4 }, { 4, 8 } }, Pass, Pass, Pass },
        { { { -1, 4 } }, Pass, Refused, Refused },
        { { { 0, 4 }, { 5, 8 } }, Pass, Pass, Pass },
        { { { 0, 4 }, { 6, 8 } }, Pass, Pass, Refused },
        { { { 1, 4 } }, Pass, Pass, Refused },
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        EXPECT_EQ(outcome([&] { check_nonzero_bandwidth(c.bands); }), c.nonzero) << "case " << i;
        EXPECT_EQ(outcome([&] { check_no_overlap(c.bands); }), c.overlap) << "case " << i;
        EXPECT_EQ(outcome([&] { check_no_gap(c.bands); }), c.gap) << "case " << i;
    }
    EXPECT_EQ(band_widths_from_specs({ { 0, 4 }, { 4, 10 } }), (std::vector<int64_t> { 4, 6 }));
    EXPECT_TRUE(band_widths_from_specs({}).empty());

    const BandSpecBase base(2048, 44100);
    EXPECT_EQ(base.max_index, 1025); // v2's bin_count
    EXPECT_TRUE(base.get_band_specs_with_bandwidth(7, 7, 100.0).empty());
    EXPECT_THROW(base.get_band_specs(), std::logic_error);
    const auto version1 = VersionedBandSpec(2048, 44100, "1").get_band_specs();
    EXPECT_EQ(version1.front().first, 0);
    EXPECT_EQ(version1.back().second, 1025);
    EXPECT_THROW(VersionedBandSpec(2048, 44100, "8").get_band_specs(), std::invalid_argument);
    EXPECT_EQ(FixedVersionBandSpec(2048, 44100).get_band_specs(),
              VersionedBandSpec(2048, 44100, FixedVersionBandSpec::fixedVersion).get_band_specs());
    EXPECT_EQ(LowSplitBandSpec(2048, 44100, "2").get_band_specs(), LowSplitBandSpec(2048, 44100, "6").get_band_specs());
    for (const auto& bands :
         { LowSplitBandSpec(2048, 44100).get_band_specs(), MidSplitBandSpec(2048, 44100).get_band_specs() })
    {
        EXPECT_EQ(bands.front().first, 0);
        EXPECT_EQ(bands.back().second, 1025);
        EXPECT_NO_THROW(check_nonzero_bandwidth(bands));
        EXPECT_NO_THROW(check_no_gap(bands));
        EXPECT_NO_THROW(check_no_overlap(bands));
    }
}

TEST(BanditV2BandSpecs, FilterBankLayoutsFromRows)
{
    // max_frequency absent reaches the filter bank as half the sample rate.
    double seenMax = 0.0;
    // A hand-made filter bank. Size 14 gives 14 / 2 + 1 = 8 bins, so the rows cover bins 0 to 4,
    // 5, none, and 4 to 7. seenMax is captured by reference and read right after construction, so
    // the constructor itself must ask for the bank.
    const FilterBankFunction rows = [&](int64_t bands, int64_t, double, double max_hz, int64_t bins) {
        seenMax = max_hz;
        auto fb = torch::zeros({ bands, bins }, torch::kFloat64);
        fb[0].slice(0, 0, 5).fill_(1.0);
        fb[1][5] = 1.0; // a single bin
        // row 2 empty: dropped
        fb[3].slice(0, 4, 8).fill_(1.0);
        return fb;
    };
    const FilterBankBandSpec spec(14, 11025, rows, 4);
    EXPECT_DOUBLE_EQ(seenMax, 5512.5);
    // A band runs from its row's first nonzero bin to one past its last, in row order, so { 4, 8 }
    // stays third although it starts before { 5, 6 }.
    EXPECT_EQ(spec.get_band_specs(), (BandSpecList { { 0, 5 }, { 5, 6 }, { 4, 8 } }));
    const auto& w = spec.get_freq_weights();
    ASSERT_EQ(w.size(), 3u);
    // A weight is one over the number of bands holding the bin: bin 4 lies in the first and third
    // band, bin 5 in the second and third, so both weigh 0.5 wherever they appear.
    EXPECT_TRUE(torch::allclose(w[0], torch::tensor({ 1.0, 1.0, 1.0, 1.0, 0.5 }, torch::kFloat64)));
    EXPECT_TRUE(torch::allclose(w[1], torch::tensor({ 0.5 }, torch::kFloat64)));
    EXPECT_TRUE(torch::allclose(w[2], torch::tensor({ 0.5, 0.5, 1.0, 1.0 }, torch::kFloat64)));

    const MusicalBandSpec musical(2048, 44100, 16);
    EXPECT_EQ(musical.get_band_specs().front().first, 0);
    EXPECT_EQ(musical.get_band_specs().back().second, 1025);
    EXPECT_TRUE(torch::equal(MusicalBandSpec(2048, 44100, 16, 500.0).filterbank, musical.filterbank));
    // Every band containing a bin weighs one over the number of such bands.
    const auto& bands = musical.get_band_specs();
    const auto& weights = musical.get_freq_weights();
    std::vector<int> holders(1025, 0);
    for (const auto& [start, end] : bands)
        for (auto j = start; j < end; ++j)
            ++holders[j];
    // Counts band entries, not bins: a bin shared by two bands adds two. The final check that it
    // is above zero keeps the comparison from passing on a layout without overlaps.
    int64_t halves = 0;
    for (size_t k = 0; k < bands.size(); ++k)
        for (auto j = bands[k].first; j < bands[k].second; ++j)
        {
            EXPECT_DOUBLE_EQ(weights[k][j - bands[k].first].item<double>(), 1.0 / holders[j]) << k << " " << j;
            halves += holders[j] == 2;
        }
    EXPECT_GT(halves, 0);
}

TEST(BanditV2BandSplit, BandFeaturesInterleaveRealAndImaginaryPerBin)
{
    torch::NoGradGuard noGrad;
    // Two channels, band (10, 14): 16 values per frame.
    BandSplitLayerV2 layer({ { 0, 10 }, { 10, 14 } }, 16, 2, true, true, false, true);
    // The 16 is 2 channels x 4 bins x 2 parts. The output width is 16 as well, so the projection
    // matrix is square and can be set to the identity; what comes out is then the normalised input
    // in its own order.
    auto& block = *layer.band_blocks[1]->as<BandProjectionBlock>();
    // These tensors share storage with the module, so copy_ and zero_ change the layer itself.
    // Without the NoGradGuard, writing in place to a parameter that requires gradients would
    // throw.
    auto norm = block.norm_projection->named_parameters();
    ASSERT_EQ(norm["0.weight"].size(0), 16);
    ASSERT_EQ(norm["1.weight"].sizes(), (std::vector<int64_t> { 16, 16 }));
    norm["1.weight"].copy_(torch::eye(16));
    norm["1.bias"].zero_();
    const auto x = torch::randn({ 3, 2, 20, 5 }, torch::kComplexFloat);
    const auto out = layer.forward(x);
    ASSERT_EQ(out.sizes(), (std::vector<int64_t> { 3, 2, 5, 16 }));
    EXPECT_EQ(out.scalar_type(), torch::kFloat32);
    // batch 2, frame 4: channel 0 bin 10 real, channel 0 bin 10 imaginary, ..., channel 1 bin 13 imaginary.
    std::vector<float> expected;
    // The loop order is the layout under test: channels outermost, then bins, then real before
    // imaginary. The real part of channel 1, bin 10 is entry 1 x 8 + 0 = 8.
    for (int64_t c = 0; c < 2; ++c)
        for (int64_t k = 10; k < 14; ++k)
        {
            const auto value = x[2][c][k][4].item<c10::complex<float>>();
            expected.push_back(value.real());
            expected.push_back(value.imag());
        }
    const auto normalised = torch::layer_norm(torch::tensor(expected), { 16 });
    EXPECT_TRUE(torch::allclose(out[2][1][4], normalised, 1e-4, 1e-5)) << out[2][1][4] << normalised;

    EXPECT_THROW(layer.forward(torch::randn({ 2, 20, 5 }, torch::kComplexFloat)), std::invalid_argument);
    EXPECT_THROW(layer.forward(torch::randn({ 1, 3, 2, 20, 5 }, torch::kComplexFloat)), std::invalid_argument);
    // The gap check runs before the overlap check; flags refuse with their names.
    EXPECT_NE(errorOf([] {
                  BandSplitLayerV2({ { 0, 4 }, { 6, 8 }, { -1, 2 } }, 4, 1, true, true);
              }).find("gap"),
              std::string::npos);
    EXPECT_NE(errorOf([] {
                  BandSplitLayerV2({ { 0, 4 } }, 4, 1, false, false, false, false);
              }).find("fold_channels"),
              std::string::npos);
    EXPECT_NE(errorOf([] {
                  BandSplitLayerV2({ { 0, 4 } }, 4, 1, false, false, true, true);
              }).find("unsupported_variant"),
              std::string::npos);
}

TEST(BanditV2MaskHeads, ChannelsSlowestThenBinsThenParts)
{
    for (bool complexValued : { true, false })
    {
        MaskHead head({ 4, 6, 3, 2, "Tanh", std::nullopt, complexValued });
        const int64_t parts = complexValued ? 2 : 1;
        // The last factor of 2 is for the gate, which halves the width: a complex head needs 3 x 2
        // x 2 x 2 = 24 outputs to yield 12 values, a real one 12 to yield 6.
        EXPECT_EQ(head.output_layer->named_parameters()["0.weight"].size(0), 3 * 2 * parts * 2);
        // Each value is its own position, so the reshaped mask shows where it went. Input axes are
        // batch, frame, value; mask axes are batch, channel, bin, frame.
        const auto y = torch::arange(3 * 2 * parts, torch::kFloat32).reshape({ 1, 1, -1 });
        const auto mask = head.reshape_output(y);
        ASSERT_EQ(mask.sizes(), (std::vector<int64_t> { 1, 2, 3, 1 }));
        // Position 3 x parts belongs to channel 1, bin 0.
        if (complexValued)
            EXPECT_EQ(mask[0][1][0][0].item<c10::complex<float>>(), c10::complex<float>(6.0f, 7.0f));
        else
            EXPECT_EQ(mask[0][1][0][0].item<float>(), 3.0f);
        const auto out = head.forward(torch::randn({ 2, 1, 4 }));
        EXPECT_EQ(out.sizes(), (std::vector<int64_t> { 2, 2, 3, 1 }));
        EXPECT_EQ(out.is_complex(), complexValued);
        EXPECT_THROW(head.reshape_output(torch::zeros({ 1, 1, 1, 12 })), c10::Error);
    }
    const auto names = MaskHead({ 4, 6, 3, 1, "Tanh", std::nullopt, true }).named_parameters().keys();
    EXPECT_EQ(names,
              (std::vector<std::string> { "norm.weight", "norm.bias", "hidden_layer.0.weight", "hidden_layer.0.bias",
                                          "output_layer.0.weight", "output_layer.0.bias" }));
}

namespace
{
MaskEstimatorOptions overlapOptions(BandSpecList bands, int64_t binCount)
{
    auto o = maskEstimationOptions(bands, 4, 6, 1, "Tanh", std::nullopt, false);
    o.freq_bins = binCount;
    return o;
}

// Head b outputs value(b) everywhere: zero weights, the gate half of the bias
// zero (sigmoid 0.5), the value half 2 x value(b).
void forceHeads(MaskEstimationBase& e, const std::function<double(int64_t)>& value)
{
    torch::NoGradGuard noGrad;
    for (int64_t b = 0; b < e.band_count; ++b)
    {
        auto parameters = e.band_heads[b]->as<MaskHead>()->output_layer->named_parameters();
        parameters["0.weight"].zero_();
        auto bias = parameters["0.bias"];
        // A real head for 4 bins has 8 biases: 0 to 3 are values, 4 to 7 the gate. For value(b) =
        // 3 the output is 6 x 0.5 = 3 whatever the input, which the zero weights remove.
        const auto half = bias.size(0) / 2;
        bias.slice(0, 0, half).fill_(value(b) * 2.0);
        bias.slice(0, half).zero_();
    }
}
}

TEST(BanditV2MaskEstimation, OverlapsAddUpAndUncoveredBinsStayZero)
{
    const auto q = torch::randn({ 2, 3, 5, 4 });
    const struct
    {
        BandSpecList bands;
        int64_t binCount;
        std::vector<double> expected;
    } cases[] = {
        { { { 0, 4 }, { 2, 6 }, { 6, 8 } }, 10, { 1, 1, 3, 3, 2, 2, 3, 3, 0, 0 } }, // overlap; bins past the last band
        { { { 0, 3 }, { 4, 6 }, { 6, 7 } }, 7, { 1, 1, 1, 0, 2, 2, 3 } },           // a one-bin gap stays zero
    };
    for (const auto& c : cases)
    {
        OverlapMaskEstimation e(overlapOptions(c.bands, c.binCount));
        // The heads give 1, 2 and 3. In the first case bins 2 and 3 lie in two bands and get 1 + 2
        // = 3, while bins 4 and 5 keep 2.
        forceHeads(e, [](int64_t b) { return b + 1.0; });
        const auto mask = e.forward(q);
        ASSERT_EQ(mask.sizes(), (std::vector<int64_t> { 2, 1, c.binCount, 5 }));
        EXPECT_EQ(mask.scalar_type(), torch::kComplexFloat);
        EXPECT_TRUE(torch::allclose(torch::real(mask[1][0]).select(1, 3), torch::tensor(c.expected, torch::kFloat32)))
            << torch::real(mask[1][0]).select(1, 3);
        EXPECT_TRUE(torch::imag(mask).eq(0).all().item<bool>());
        // Features of fewer bands fill only theirs.
        const auto firstOnly = e.forward(q.slice(1, 0, 1));
        // slice(0, n) sets only a start, so this reads from the first band's end to the last bin.
        // In the first case bins 4 to 9 must be zero, although the other two bands would cover 4
        // to 7.
        EXPECT_TRUE(torch::real(firstOnly[0][0]).select(1, 0).slice(0, c.bands[0].second).eq(0).all().item<bool>());
    }
    EXPECT_THROW(OverlapMaskEstimation(overlapOptions({ { 0, 4 }, { 2, 6 } }, 10)).forward(q), c10::Error);
    EXPECT_THROW(OverlapMaskEstimation(overlapOptions({ { 0, 4 } }, 10)).forward(q[0]), std::invalid_argument);
    auto conditioned = overlapOptions({ { 0, 4 } }, 10);
    conditioned.condition_width = 1;
    // The object needs a name: `OverlapMaskEstimation(conditioned);` would declare a new variable
    // instead of passing the options.
    EXPECT_NE(errorOf([&] { OverlapMaskEstimation e(conditioned); }).find("conditioning_width"), std::string::npos);
    // Bands must start at bin 0 and stay within the bin count, so an end of 11 is past 10.
    // Stopping short is allowed: the first case above ends at 8 of 10.
    EXPECT_THROW(OverlapMaskEstimation(overlapOptions({ { 1, 4 } }, 10)), std::invalid_argument);
    EXPECT_THROW(OverlapMaskEstimation(overlapOptions({ { 0, 4 }, { 4, 11 } }, 10)), std::invalid_argument);
}

TEST(BanditV2MaskEstimation, BandWeightsAreBuffersNamedByDecimalIndex)
{
    BandSpecList bands;
    std::vector<torch::Tensor> weights;
    // Eleven bands are the fewest that give a two-digit index, band_weight_10, and only that band
    // weighs less than 1.
    for (int64_t b = 0; b < 11; ++b)
    {
        bands.emplace_back(b * 2, b * 2 + 2);
        weights.push_back(torch::full({ 2 }, b == 10 ? 0.25 : 1.0, torch::kFloat64));
    }
    const auto q = torch::randn({ 1, 11, 2, 4 });
    auto o = overlapOptions(bands, 22);
    o.band_weights = weights;
    for (bool apply : { true, false })
    {
        o.use_band_weights = apply;
        OverlapMaskEstimation e(o);
        forceHeads(e, [](int64_t) { return 2.0; });
        EXPECT_EQ(e.apply_band_weights, apply);
        const auto buffers = e.named_buffers();
        EXPECT_EQ(buffers.size(), apply ? 11u : 0u);
        if (apply)
        {
            EXPECT_TRUE(torch::equal(buffers["band_weight_10"], torch::full({ 2 }, 0.25f)));
        }
        // Frame 1 over all 22 bins. Bin 21 belongs to band 10: 2 x 0.25 = 0.5 with weights, 2
        // without. Bin 0 is in band 0, whose weight of 1 changes nothing.
        const auto top = torch::real(e.forward(q)[0][0]).select(1, 1);
        EXPECT_FLOAT_EQ(top[21].item<float>(), apply ? 0.5f : 2.0f);
        EXPECT_FLOAT_EQ(top[0].item<float>(), 2.0f);
    }
    // The loop ends with the flag off, so it is turned on again before ten weights are offered for
    // eleven bands.
    o.use_band_weights = true;
    o.band_weights->pop_back();
    EXPECT_THROW(OverlapMaskEstimation { o }, std::invalid_argument);
    // The shared side-by-side estimator with the v2 heads.
    PlainMaskEstimation plain(overlapOptions({ { 0, 4 }, { 4, 9 } }, 9));
    EXPECT_NE(plain.band_heads[1]->as<MaskHead>(), nullptr);
    EXPECT_EQ(plain.forward(q.slice(1, 0, 2)).sizes(), (std::vector<int64_t> { 1, 1, 9, 2 }));
}

TEST(BanditV2Stacks, ZeroProjectionsShowTheResidualPaths)
{
    torch::NoGradGuard noGrad;
    const auto z = torch::randn({ 2, 3, 5, 4 });
    // A block returns its input plus a projection, so zeroed projections leave just the input, and
    // sequential layers give z at any depth. A parallel layer adds its two paths, z + z, so 0, 1
    // and 2 layers give 1, 2 and 4 times z.
    for (bool parallel : { false, true })
        for (int64_t layers : { 0, 1, 2 })
        {
            TimeFrequencyStackV2 stack(layers, 4, 3, true, "GRU", parallel);
            for (auto& p : stack.named_parameters())
                if (p.key().find("projection") != std::string::npos)
                    p.value().zero_();
            const auto out = stack.forward(z);
            EXPECT_EQ(out.sizes(), z.sizes());
            const double factor = parallel ? std::pow(2.0, static_cast<double>(layers)) : 1.0;
            EXPECT_TRUE(torch::allclose(out, z * factor, 1e-5, 1e-6)) << parallel << " " << layers;
        }
    // With trained-like weights: frames along the third axis, bands after a swap.
    auto swapped = [](const torch::Tensor& t) { return t.transpose(1, 2); };
    TimeFrequencyStackV2 parallelStack(1, 4, 3, true, "GRU", true);
    auto pair = parallelStack.layers->as<torch::nn::ModuleList>();
    auto alongFrames = (*pair)[0]->as<torch::nn::ModuleList>()->ptr(0)->as<ResidualSequenceBlock>();
    auto alongBands = (*pair)[0]->as<torch::nn::ModuleList>()->ptr(1)->as<ResidualSequenceBlock>();
    EXPECT_TRUE(torch::allclose(parallelStack.forward(z),
                                alongFrames->forward(z) + swapped(alongBands->forward(swapped(z))), 1e-5, 1e-6));
    TimeFrequencyStackV2 sequentialStack(1, 4, 3, true, "GRU");
    auto chain = sequentialStack.layers->children();
    // One layer takes four places: blocks at 0 and 2, axis swaps at 1 and 3. The swaps have no
    // parameters but use up indices, so parameter names jump from layers.0 to layers.2.
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_TRUE(torch::allclose(sequentialStack.forward(z),
                                swapped(chain[2]->as<ResidualSequenceBlock>()->forward(
                                    swapped(chain[0]->as<ResidualSequenceBlock>()->forward(z)))),
                                1e-5, 1e-6));

    const auto sequential = TimeFrequencyStackV2(1, 4, 3, false, "LSTM").named_parameters().keys();
    for (const char* name : { "layers.0.norm.weight", "layers.0.recurrent.weight_ih_l0", "layers.0.projection.weight",
                              "layers.2.recurrent.weight_hh_l0" })
        EXPECT_NE(std::find(sequential.begin(), sequential.end(), name), sequential.end()) << name;
    // Parallel names carry two indices, layer then path, so layers.0.1 is the band path of the
    // first layer.
    const auto parallel = TimeFrequencyStackV2(1, 4, 3, true, "RNN", true).named_parameters().keys();
    EXPECT_NE(std::find(parallel.begin(), parallel.end(), "layers.0.1.recurrent.weight_ih_l0_reverse"), parallel.end());

    EXPECT_THROW(TimeFrequencyStackV2(1, 4, 3, true, "lstm"), std::invalid_argument);
    const struct
    {
        bool residual, norm;
        const char* mentions;
    } refused[] = { { false, true, "with_residual" }, { true, false, "with_norm" }, { false, false, "with_norm" } };
    for (const auto& c : refused)
    {
        const auto message = errorOf([&] { ResidualSequenceBlock(4, 3, true, "LSTM", c.residual, c.norm); });
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    }
    const auto block = std::make_shared<ResidualSequenceBlock>(4, 3, true, "LSTM");
    EXPECT_THROW(block->forward(z[0]), std::invalid_argument);
    AxisSwap swap(1, 2);
    EXPECT_TRUE(torch::equal(swap.forward(swap.forward(z)), z));
}
