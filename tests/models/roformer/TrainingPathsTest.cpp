// The training forms of the RoFormer's band layers (one batched product per
// run of equally wide bands, with gradients recorded) give the values and the
// gradients of the band-by-band layers they stand in for.
#include <gtest/gtest.h>

#include "RoformerTestSupport.h"
#include "models/common/LayerSequence.h"
#include "models/common/SharedWork.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/BandSplitProjection.h"
#include "models/roformer/RecordedAttention.h"
#include "models/roformer/StemMaskHeads.h"

using namespace pexora;

namespace
{
// Runs of equal band sizes that are not all equal.
const std::vector<int64_t> bandSizes { 4, 4, 8, 8, 8, 6, 4 };

void expectSameGradients(const std::vector<torch::Tensor>& stacked, const std::vector<torch::Tensor>& plain)
{
    ASSERT_EQ(stacked.size(), plain.size());
    for (size_t i = 0; i < stacked.size(); ++i)
    {
        ASSERT_TRUE(stacked[i].defined() && plain[i].defined()) << i;
        EXPECT_TRUE(torch::allclose(stacked[i], plain[i], 1e-4, 1e-5)) << "gradient " << i;
    }
}

std::vector<torch::Tensor> gradientsOf(const std::vector<torch::Tensor>& tensors)
{
    std::vector<torch::Tensor> gradients;
    for (const auto& t : tensors)
    {
        gradients.push_back(t.grad().defined() ? t.grad().clone() : torch::Tensor());
        if (t.grad().defined())
            t.grad().zero_();
    }
    return gradients;
}
}

TEST(StemMaskHeads, RecordedForTrainingTheyGiveEachEstimatorsValuesAndGradients)
{
    torch::manual_seed(7);
    const auto estimators = roformer_test::randomMaskEstimators(3, 12, bandSizes);
    std::vector<torch::Tensor> parameters;
    for (const auto& estimator : estimators)
        for (auto& p : estimator->parameters())
            parameters.push_back(p);
    auto tokens = torch::randn({ 2, 5, static_cast<int64_t>(bandSizes.size()), 12 }, torch::requires_grad());
    auto all = parameters;
    all.push_back(tokens);
    const auto weights = torch::randn({ 2, 5, 3, 42 });

    const auto masks = stackedStemMasks(estimators, tokens);
    ASSERT_TRUE(masks.defined());
    ASSERT_TRUE(masks.requires_grad());
    (masks * weights).sum().backward();
    const auto stackedGradients = gradientsOf(all);

    std::vector<torch::Tensor> perStem;
    for (const auto& estimator : estimators)
        perStem.push_back(estimator->forward(tokens));
    const auto plain = torch::stack(perStem, 2);
    EXPECT_TRUE(torch::allclose(masks, plain, 1e-5, 1e-6));
    (plain * weights).sum().backward();
    expectSameGradients(stackedGradients, gradientsOf(all));
}

// Recorded for training, the masked spectra's values and gradients (tokens,
// every stem's layers) are each estimator's mask times the mixture's, for
// stereo and mono bands of equal and unequal runs, whole or with the frames
// shared out in pieces over helper threads.
TEST(MaskedStemSpectra, RecordedForTrainingTheyGiveEachMaskTimesTheMixture)
{
    struct Case
    {
        int64_t channels;
        std::vector<int64_t> bins;
        int pieces;
    };
    for (const auto& c : { Case { 2, { 1, 1, 2, 2, 2, 3, 1 }, 1 }, Case { 1, { 3, 3, 1 }, 1 },
                           Case { 2, { 1, 1, 2, 2, 2, 3, 1 }, 3 }, Case { 1, { 3, 3, 1 }, 2 } })
    {
        SCOPED_TRACE(c.channels);
        SCOPED_TRACE(c.pieces);
        torch::manual_seed(13);
        const auto bands = roformer_test::maskBands(c.channels, c.bins);
        const auto& sizes = bands.sizes;
        const int64_t bins = bands.bins;
        const auto estimators = roformer_test::randomMaskEstimators(3, 8, sizes);
        std::vector<torch::Tensor> all;
        for (const auto& estimator : estimators)
            for (auto& p : estimator->parameters())
                all.push_back(p);
        const int64_t batch = 2, frames = 5;
        auto tokens = torch::randn({ batch, frames, static_cast<int64_t>(sizes.size()), 8 }, torch::requires_grad());
        all.push_back(tokens);
        const auto spectrum = torch::randn({ batch, c.channels, bins, frames }, torch::kComplexFloat);
        const auto weights = torch::randn({ batch, 3, c.channels, frames, bins, 2 });

        torch::Tensor separated;
        {
            const SharedWorkScope sharing(c.pieces, c.pieces - 1);
            separated = maskedStemSpectra(estimators, tokens, spectrum);
        }
        ASSERT_TRUE(separated.defined());
        ASSERT_TRUE(separated.requires_grad());
        ASSERT_EQ(separated.sizes(), (std::vector<int64_t> { batch, 3, c.channels, frames, bins }));
        (torch::view_as_real(separated) * weights).sum().backward();
        const auto recordedGradients = gradientsOf(all);

        std::vector<torch::Tensor> perStem;
        for (const auto& estimator : estimators)
        {
            // (B, T, F C 2) -> (B, C, T, F) complex
            auto mask = torch::view_as_complex(
                            estimator->forward(tokens).view({ batch, frames, bins, c.channels, 2 }).contiguous())
                            .permute({ 0, 3, 1, 2 });
            perStem.push_back(spectrum.transpose(2, 3) * mask);
        }
        const auto plain = torch::stack(perStem, 1);
        EXPECT_TRUE(torch::allclose(separated, plain, 1e-5, 1e-5)) << (separated - plain).abs().max().item<float>();
        (torch::view_as_real(plain) * weights).sum().backward();
        expectSameGradients(recordedGradients, gradientsOf(all));
    }
}

// Whole or with the frames shared out in pieces over helper threads, and
// with or without gradients of its input.
TEST(BandSplitProjection, RecordedForTrainingItGivesTheBandsValuesAndGradients)
{
    torch::manual_seed(9);
    BandSplitProjection projection(10, bandSizes);
    for (auto& p : projection.parameters())
        p.data().normal_(0.0, 0.5);
    int64_t features = 0;
    for (auto size : bandSizes)
        features += size;
    const auto input = torch::randn({ 2, 3, features });
    const auto weights = torch::randn({ 2, 3, static_cast<int64_t>(bandSizes.size()), 10 });
    struct Case
    {
        int pieces;
        bool inputGradient;
    };
    for (const auto& c : { Case { 1, true }, Case { 3, true }, Case { 3, false } })
    {
        SCOPED_TRACE(c.pieces);
        SCOPED_TRACE(c.inputGradient);
        auto all = projection.parameters();
        const auto x = input.clone().requires_grad_(c.inputGradient);
        if (c.inputGradient)
            all.push_back(x);
        torch::Tensor tokens;
        {
            const SharedWorkScope sharing(c.pieces, c.pieces - 1);
            tokens = projection.forward(x);
        }
        ASSERT_EQ(tokens.sizes(), (std::vector<int64_t> { 2, 3, 7, 10 }));
        (tokens * weights).sum().backward();
        const auto stackedGradients = gradientsOf(all);
        EXPECT_EQ(x.grad().defined(), c.inputGradient);

        // Band by band through each band's own norm and linear layer.
        const auto slices = x.split_with_sizes(bandSizes, -1);
        std::vector<torch::Tensor> bands;
        for (size_t k = 0; k < bandSizes.size(); ++k)
            bands.push_back(projection.band_projections[k]->as<LayerSequence>()->forward(slices[k]));
        const auto plain = torch::stack(bands, -2);
        EXPECT_TRUE(torch::allclose(tokens, plain, 1e-5, 1e-6));
        (plain * weights).sum().backward();
        expectSameGradients(stackedGradients, gradientsOf(all));

        // Without gradients the band-by-band form runs and gives the same values.
        torch::NoGradGuard noGradient;
        EXPECT_TRUE(torch::allclose(projection.forward(x), plain, 1e-5, 1e-6));
    }
}

TEST(RecordedAttention, GivesTheValuesAndGradientsOfTheLibrarysSoftmaxAttention)
{
    struct Case
    {
        int64_t batch, heads, queries, keys, d, e;
    };
    // Square heads as the band and time stacks have them; unequal sizes; more
    // heads than one block of work holds.
    const Case cases[] = { { 2, 4, 37, 37, 16, 16 }, { 1, 3, 5, 7, 8, 12 }, { 3, 4, 87, 87, 16, 16 } };
    torch::manual_seed(11);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.batch << "x" << c.heads << " heads " << c.queries << "x" << c.keys);
        // A query in the layout a permute leaves it in.
        const auto q = torch::randn({ c.batch, c.queries, c.heads, c.d }).transpose(1, 2).requires_grad_();
        const auto k = torch::randn({ c.batch, c.heads, c.keys, c.d }, torch::requires_grad());
        const auto v = torch::randn({ c.batch, c.heads, c.keys, c.e }, torch::requires_grad());
        const auto upstream = torch::randn({ c.batch, c.queries, c.heads, c.e });
        const double scale = 0.3;

        const auto out = recordedAttention(q, k, v, scale);
        ASSERT_EQ(out.sizes(), upstream.sizes());
        (out * upstream).sum().backward();
        const auto recorded = gradientsOf({ q, k, v });

        const auto weights = (torch::matmul(q, k.transpose(-2, -1)) * scale).softmax(-1);
        const auto plain = torch::matmul(weights, v).transpose(1, 2);
        EXPECT_TRUE(torch::allclose(out, plain, 1e-5, 1e-5));
        (plain * upstream).sum().backward();
        expectSameGradients(recorded, gradientsOf({ q, k, v }));
    }
}
