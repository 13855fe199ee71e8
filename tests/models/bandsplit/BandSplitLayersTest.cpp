/*
 * Exercises the layers that lead from audio to band features and on to masks: the transform pair,
 * the per-band embedding, three kinds of time-frequency stack and the mask estimators. Where exact
 * values matter, random weights are taken out of play by zeroing projections, copying parameters
 * between two modules or setting biases, so that the output can be worked out by hand. Features
 * travel as batch, band, frame, width; masks come out as batch, channel, bin, frame.
 */
#include <gtest/gtest.h>

#include "BandSplitTestSupport.h"
#include "models/bandsplit/AttentionTfStack.h"
#include "models/bandsplit/BandSplitEmbedding.h"
#include "models/bandsplit/ConvTfStack.h"
#include "models/bandsplit/MaskEstimators.h"
#include "models/bandsplit/RnnTfStack.h"
#include "models/bandsplit/SpectralFrontEnd.h"

using namespace pexora;
using bandsplit_test::errorOf;

TEST(SpectralFrontEnd, RoundTripsEveryLengthExactly)
{
    const struct
    {
        SpectralFrontEndOptions options;
        const char* name;
    } cases[] = {
        { { 64, std::nullopt, 16, "hann_window", std::nullopt, std::nullopt }, "defaults" },
        { { 64, 48, 16, "hamming_window", NamedOptions { { "periodic", true } }, std::nullopt },
          "short hamming window" },
        { { 64, std::nullopt, 16, "hann_window", std::nullopt, std::nullopt, true, false, "constant" },
          "zero padding" },
        { { 64, std::nullopt, 16, "hann_window", std::nullopt, std::nullopt, true, true }, "normalised" },
    };
    for (const auto& c : cases)
    {
        SpectralFrontEndBase frontEnd(c.options);
        // 160 is a whole number of 16-sample hops; 203 and 999 are not. The inverse is given the
        // length, because the number of frames alone does not fix the number of samples.
        for (int64_t length : { 160, 203, 999 })
        {
            auto audio = torch::randn({ 2, 3, length }, torch::kFloat64);
            auto spectrogram = frontEnd.spectrogram_transform(audio);
            ASSERT_EQ(spectrogram.dim(), 4) << c.name;
            EXPECT_EQ(spectrogram.size(2), 33) << c.name;
            EXPECT_TRUE(spectrogram.is_complex()) << c.name;
            auto back = frontEnd.inverse_spectrogram_transform(spectrogram, length);
            EXPECT_EQ(back.sizes(), audio.sizes()) << c.name;
            EXPECT_TRUE(torch::allclose(back, audio, 1e-6, 1e-6)) << c.name << " at " << length;
        }
    }
    const struct
    {
        SpectralFrontEndOptions options;
        const char* mentions;
    } refused[] = {
        { { 64, std::nullopt, 16, "hann_window", std::nullopt, 2 }, "reserved_size" },
        { { 64, std::nullopt, 16, "hann", std::nullopt, std::nullopt }, "'hann'" },
        { { 64, std::nullopt, 16, "hann_window", NamedOptions { { "beta", 1.0 } }, std::nullopt }, "'beta'" },
        { { 64, std::nullopt, 16, "hann_window", std::nullopt, std::nullopt, true, false, "zeros" }, "'zeros'" },
        { { 64, std::nullopt, 16, "hann_window", std::nullopt, std::nullopt, true, false, "reflect", false },
          "one-sided" },
        { { 64, 128, 16, "hann_window", std::nullopt, std::nullopt }, "window_length" },
        { { 64, std::nullopt, 0, "hann_window", std::nullopt, std::nullopt }, "hop_size" },
    };
    // Each entry breaks one setting, and the message has to mention it, so a refusal for another
    // reason fails.
    for (const auto& r : refused)
        EXPECT_NE(errorOf([&] { SpectralFrontEndBase frontEnd(r.options); }).find(r.mentions), std::string::npos)
            << r.mentions;
}

TEST(BandSplitEmbedding, EmbedsEveryBandIntoItsOwnSlot)
{
    torch::manual_seed(1);
    // Overlapping, unsorted bands; two channels projected separately.
    const BandSpecList bands { { 4, 12 }, { 0, 8 }, { 12, 13 } };
    // The layer neither sorts nor merges the bands: slot k of the output belongs to bands[k], so
    // slot 0 reads bins 4 to 11 although slot 1 starts lower.
    BandSplitEmbedding layer(bands, 6, 2, false, false, false, false);
    EXPECT_EQ(layer.band_embeddings->size(), 3u);
    EXPECT_EQ(layer.band_bin_counts, (std::vector<int64_t> { 8, 8, 1 }));
    auto x = torch::randn({ 3, 2, 13, 5 }, torch::kComplexFloat);
    auto z = layer.forward(x);
    EXPECT_EQ(z.sizes(), (std::vector<int64_t> { 3, 3, 5, 6 }));
    // Slot 2 depends on bin 12 only; slot 1 not at all on bins 8 and up.
    auto changed = x.clone();
    // slice() is a view, so the edit lands in the clone and leaves x intact. Bins 8 to 11 lie in
    // band 0 alone, which must change while the other two stay equal.
    changed.slice(2, 8, 12).add_(1.0);
    auto z2 = layer.forward(changed);
    EXPECT_TRUE(torch::allclose(z2.select(1, 1), z.select(1, 1)));
    EXPECT_TRUE(torch::allclose(z2.select(1, 2), z.select(1, 2)));
    EXPECT_FALSE(torch::allclose(z2.select(1, 0), z.select(1, 0)));
    // Band 1 by hand: real parts of all bins, then imaginary, per channel.
    auto band = torch::view_as_real(x.slice(2, 0, 8)).permute({ 0, 3, 1, 4, 2 }).reshape({ 3, 5, 2, 16 });
    auto& embedding = *layer.band_embeddings[1]->as<BandEmbedding>();
    // The norm spans both channels together, 2 * 16 = 32 values, while the projection then runs on
    // each channel's 16 values and gives 3 features, joined to the width of 6.
    auto normed = embedding.band_norm(band.reshape({ 3, 5, 32 })).reshape({ 3, 5, 2, 16 });
    auto expected = embedding.band_projection(normed).reshape({ 3, 5, 6 });
    EXPECT_TRUE(torch::allclose(z.select(1, 1), expected, 1e-5, 1e-6));

    EXPECT_NE(errorOf([] {
                  BandSplitEmbedding({ { 0, 4 }, { 4, 4 } }, 8, 1);
              }).find("no positive width"),
              std::string::npos);
    EXPECT_NO_THROW(BandSplitEmbedding({ { 2, 4 } }, 8, 1));
    EXPECT_THROW(BandSplitEmbedding({ { 2, 4 } }, 8, 1, false, true), std::invalid_argument);
    // Separately projected channels share the width evenly, and 30 features cannot be split over 4
    // channels.
    EXPECT_THROW(BandSplitEmbedding({ { 0, 4 } }, 30, 4, false, false, false, false), std::invalid_argument);
    EXPECT_THROW(BandSplitEmbedding({ { 0, 4 } }, 8, 1, false, false, true), std::invalid_argument);
}

namespace
{
void zeroWeightsOf(torch::nn::Module& module, const std::string& suffix)
{
    // Writing in place to parameters that require gradients throws unless gradient recording is
    // off. The text is searched for anywhere in the parameter's name, so "proj." also reaches
    // projections nested inside blocks.
    torch::NoGradGuard noGrad;
    for (auto& p : module.named_parameters())
        if (p.key().find(suffix) != std::string::npos)
            p.value().zero_();
}
}

// Each stack is compared with a result known without its weights: zeroed projections leave just
// the residual path. Live weights are then required to change the features, so a stack that skips
// its blocks fails too.
TEST(TimeFrequencyStacks, Identities)
{
    torch::manual_seed(2);
    const auto z = torch::randn({ 2, 3, 5, 8 });
    torch::NoGradGuard noGrad;
    // No layers: the input (the attention stack still normalises).
    EXPECT_TRUE(torch::equal(RnnTfStack(0, 8, 6, true, "LSTM").forward(z), z));
    EXPECT_TRUE(torch::equal(RnnTfStack(0, 8, 6, true, "GRU", true).forward(z), z));
    EXPECT_TRUE(torch::equal(ConvTfStack(0, 8, 6, true, 0.0).forward(z), z));
    AttentionTfStack attention(0, 8, 16, true, 0.0);
    EXPECT_TRUE(torch::allclose(attention.forward(z), attention.norm(z)));
    // Projections outputting zeros: every residual block passes its input on.
    for (int64_t layers : { 1, 2 })
    {
        RnnTfStack sequential(layers, 8, 6, true, "LSTM");
        zeroWeightsOf(sequential, "proj.");
        EXPECT_TRUE(torch::allclose(sequential.forward(z), z)) << layers;
        RnnTfStack paired(layers, 8, 6, false, "RNN", true);
        zeroWeightsOf(paired, "proj.");
        // In the paired form each layer returns twice its input when the projections give zero, so
        // the factor is 2 for one layer and 4 for two.
        EXPECT_TRUE(torch::allclose(paired.forward(z), z * std::pow(2.0, layers))) << layers;
        ConvTfStack conv(layers, 8, 6, false, 0.0);
        zeroWeightsOf(conv, "proj.");
        EXPECT_TRUE(torch::allclose(conv.forward(z), z)) << layers;
    }
    // Shapes keep, and blocks with live weights change the features.
    RnnTfStack rnn(1, 8, 6, true, "LSTM");
    ConvTfStack conv(1, 8, 6, true, 0.0);
    AttentionTfStack both(1, 8, 16, true, 0.0);
    for (TfModelBase* stack : std::initializer_list<TfModelBase*> { &rnn, &conv, &both })
    {
        auto out = stack->forward(z);
        EXPECT_EQ(out.sizes(), z.sizes());
        EXPECT_FALSE(torch::allclose(out, z));
    }
    // Rows one by one or folded into the batch give the same block output.
    RnnTfBlock folded(8, 6, true, "GRU", true);
    RnnTfBlock rowwise(8, 6, true, "GRU", false);
    // parameters() returns handles that share storage with the module, so copy_ on the temporary
    // list still changes rowwise. Pairing by index relies on both blocks registering their
    // parameters in the same order.
    for (size_t i = 0; i < folded.parameters().size(); ++i)
        rowwise.parameters()[i].copy_(folded.parameters()[i]);
    EXPECT_TRUE(torch::allclose(folded.forward(z), rowwise.forward(z), 1e-5, 1e-6));
    RnnTfBlock grouped(8, 6, false, "LSTM", true, false);
    EXPECT_EQ(grouped.forward(z).sizes(), z.sizes());
    EXPECT_NE(errorOf([] { RnnTfStack(1, 8, 6, true, "Transformer"); }).find("'Transformer'"), std::string::npos);
}

TEST(TimeFrequencyStacks, OneWayAttentionNeverLooksAhead)
{
    torch::manual_seed(3);
    torch::NoGradGuard noGrad;
    const auto x = torch::randn({ 1, 2, 6, 8 });
    auto later = x.clone();
    // Frame 4 of 6 is changed. In the one-way block frames 0 to 3 must not notice; the full block,
    // given the same weights, must let the change reach them, which shows that the direction flag
    // makes the difference.
    later.select(2, 4).add_(3.0);
    AttentionTfBlock causal(8, 16, false, 0.0);
    AttentionTfBlock full(8, 16, true, 0.0);
    for (size_t i = 0; i < causal.parameters().size(); ++i)
        full.parameters()[i].copy_(causal.parameters()[i]);
    auto before = causal.forward(x), after = causal.forward(later);
    EXPECT_TRUE(torch::allclose(before.slice(2, 0, 4), after.slice(2, 0, 4), 1e-5, 1e-6));
    EXPECT_FALSE(torch::allclose(before.slice(2, 4), after.slice(2, 4)));
    EXPECT_FALSE(torch::allclose(full.forward(x).slice(2, 0, 4), full.forward(later).slice(2, 0, 4)));
    EXPECT_THROW(AttentionTfBlock(6, 16, true, 0.0), std::invalid_argument);
}

TEST(BandMaskHeads, MasksHaveTheBandsShapeAndType)
{
    torch::NoGradGuard noGrad;
    for (bool complexOutput : { false, true })
        for (int64_t bins : { 1, 5 })
        {
            BandMaskHead head({ 8, 12, bins, 2, "ELU", std::nullopt, complexOutput });
            auto linear = head.output_block->named_parameters()["0.weight"];
            // The linear layer is twice as wide as the mask needs because GLU halves its input.
            // Five bins, two channels and complex output give 5 * 2 * 2 * 2 = 40 outputs.
            EXPECT_EQ(linear.size(0), bins * 2 * (complexOutput ? 2 : 1) * 2);
            auto mask = head.forward(torch::randn({ 3, 7, 8 }));
            EXPECT_EQ(mask.sizes(), (std::vector<int64_t> { 3, 2, bins, 7 }));
            EXPECT_EQ(mask.is_complex(), complexOutput);
        }
    // Layout: channel slowest, then bin, then part (real first).
    BandMaskHead head({ 4, 4, 3, 2, "Tanh", std::nullopt, true });
    // With the values 0 to 11, an element tells its own position: channel 1, bin 2 sits at 1 * 3 *
    // 2 + 2 * 2 = 10, its imaginary part at 11.
    auto values = torch::arange(12, torch::kFloat32).reshape({ 1, 1, 12 });
    auto mask = head.reshape_output(values);
    EXPECT_EQ(mask[0][1][2][0].item<c10::complex<float>>(), c10::complex<float>(10.0f, 11.0f));
    BandDualMaskHead dual({ 4, 4, 3, 2, "Tanh", std::nullopt, false });
    // With equal output blocks both masks must match bit for bit, which requires that the two read
    // the same hidden features.
    for (size_t i = 0; i < dual.output_block->parameters().size(); ++i)
        dual.second_output_block->parameters()[i].copy_(dual.output_block->parameters()[i]);
    auto [first, second] = dual.forward(torch::randn({ 2, 5, 4 }));
    EXPECT_TRUE(torch::equal(first, second));
}

namespace
{
MaskEstimatorOptions estimator(BandSpecList bands, bool complexOutput = false)
{
    MaskEstimatorOptions o;
    o.band_specs = std::move(bands);
    o.feature_width = 4;
    o.hidden_width = 6;
    o.channels = 1;
    o.complex_output = complexOutput;
    return o;
}

// Makes head b output value(b) everywhere (zero weights; the gate's bias half
// zero, so GLU gives half the value half): the estimator's assembly is then
// all the expected values test.
void forceMasks(MultiBandMaskEstimator& e, const std::function<double(int64_t)>& value)
{
    torch::NoGradGuard noGrad;
    for (int64_t b = 0; b < e.band_count; ++b)
    {
        auto& head = *e.band_heads[b]->as<BandMaskHead>();
        auto weight = head.output_block->named_parameters()["0.weight"];
        auto bias = head.output_block->named_parameters()["0.bias"];
        weight.zero_();
        // GLU multiplies the first half of its input by the sigmoid of the second, hence the
        // split. A head set to 3 gets bias 6 and yields 6 * 0.5 = 3, whatever the random input.
        const auto half = bias.size(0) / 2;
        bias.slice(0, 0, half).fill_(value(b) * 2.0); // sigmoid(0) = 0.5
        bias.slice(0, half).zero_();
    }
}
}

TEST(MaskEstimators, OverlappingBandsAreSummedAndWeighted)
{
    auto o = estimator({ { 0, 6 }, { 4, 10 } });
    // The bands end at bin 10 but the mask has 12 bins; the last two are covered by no head and
    // must stay zero. Bins 4 and 5 lie in both bands and get 1 + 2 = 3.
    o.freq_bins = 12;
    OverlappingMaskEstimator plain(o);
    forceMasks(plain, [](int64_t b) { return b + 1.0; });
    const auto q = torch::randn({ 2, 2, 3, 4 });
    auto m = plain.forward(q);
    ASSERT_EQ(m.sizes(), (std::vector<int64_t> { 2, 1, 12, 3 }));
    auto expected = torch::tensor({ 1., 1., 1., 1., 3., 3., 2., 2., 2., 2., 0., 0. });
    EXPECT_TRUE(torch::allclose(m[1][0].select(1, 2), expected));

    // Weights multiply each head's output before the sum, and the result is not divided by their
    // total: bin 5 is 0.5 * 1 + 1 * 2 = 2.5, bin 9 is 5 * 2 = 10.
    o.band_weights = std::vector<torch::Tensor> { torch::full({ 6 }, 0.5), torch::arange(6, torch::kFloat32) };
    OverlappingMaskEstimator weighted(o);
    forceMasks(weighted, [](int64_t b) { return b + 1.0; });
    auto w = weighted.forward(q)[0][0].select(1, 0);
    EXPECT_TRUE(torch::allclose(w, torch::tensor({ .5, .5, .5, .5, .5 + 0., .5 + 2., 4., 6., 8., 10., 0., 0. })));
    // The weights are registered as one buffer per band, which puts their names into the module's
    // saved state.
    EXPECT_EQ(weighted.named_buffers().size(), 2u);
    EXPECT_TRUE(weighted.named_buffers().contains("band_weight_1"));
    o.use_band_weights = false;
    OverlappingMaskEstimator unweighted(o);
    forceMasks(unweighted, [](int64_t b) { return b + 1.0; });
    EXPECT_TRUE(torch::allclose(unweighted.forward(q), m));

    // Conditioning: absent is zeros; given as batch x width or the full form.
    auto c = estimator({ { 0, 6 }, { 4, 10 } });
    c.freq_bins = 10;
    c.condition_width = 3;
    OverlappingMaskEstimator conditioned(c);
    torch::NoGradGuard noGrad;
    auto absent = conditioned.forward(q);
    // Two dimensions mean one condition per batch item, spread over bands and frames; four spell
    // out batch 2, bands 2, frames 3, width 3. Ones must give another result than zeros, or the
    // condition would not be in use.
    EXPECT_TRUE(torch::allclose(absent, conditioned.forward(q, torch::zeros({ 2, 3 }))));
    EXPECT_TRUE(torch::allclose(absent, conditioned.forward(q, torch::zeros({ 2, 2, 3, 3 }))));
    EXPECT_FALSE(torch::allclose(absent, conditioned.forward(q, torch::ones({ 2, 3 }))));
    EXPECT_NE(errorOf([&] { conditioned.forward(q, torch::zeros({ 2, 3, 3 })); }).find("[2, 3, 3]"), std::string::npos);
    EXPECT_THROW(conditioned.forward(q, torch::zeros({ 2, 5, 3, 3 })), std::invalid_argument);

    // Complex heads give a complex mask; bands beyond the mask are refused.
    auto complexOptions = estimator({ { 0, 6 }, { 4, 10 } }, true);
    complexOptions.freq_bins = 10;
    EXPECT_TRUE(OverlappingMaskEstimator(complexOptions).forward(q).is_complex());
    // The second band ends at 10, one past a mask of 9 bins; it is refused on construction, before
    // an input is seen.
    complexOptions.freq_bins = 9;
    EXPECT_THROW(OverlappingMaskEstimator { complexOptions }, std::invalid_argument);
}

TEST(MaskEstimators, SideBySideBandsAreJoinedInOrder)
{
    // No freq_bins is set here: the joined bands supply the mask's 4 + 6 + 6 = 16 bins. Band order
    // therefore decides where each head's output lands.
    NonOverlappingMaskEstimator e(estimator({ { 0, 4 }, { 4, 10 }, { 10, 16 } }));
    forceMasks(e, [](int64_t b) { return b + 1.0; });
    const auto q = torch::randn({ 1, 3, 2, 4 });
    auto m = e.forward(q);
    ASSERT_EQ(m.sizes(), (std::vector<int64_t> { 1, 1, 16, 2 }));
    auto expected = torch::cat({ torch::full({ 4 }, 1.), torch::full({ 6 }, 2.), torch::full({ 6 }, 3.) });
    EXPECT_TRUE(torch::allclose(m[0][0].select(1, 1), expected));
    // With no condition_width set, a condition that is passed anyway must have no effect.
    EXPECT_TRUE(torch::allclose(e.forward(q, torch::ones({ 1, 5 })), m));
    EXPECT_THROW(NonOverlappingMaskEstimator(estimator({ { 0, 4 }, { -1, 10 } })), std::invalid_argument);
    EXPECT_THROW(NonOverlappingMaskEstimator(estimator({ { 1, 4 } })), std::invalid_argument);
    EXPECT_EQ(e.named_buffers().size(), 0u);
}
