// The inference-only forms of the RoFormer layers (attention head by head in
// cache, stacks run in pieces of sequences, all stems' mask heads in one
// product per band run, the rotary embedding as a complex product) give what
// the plain definitions give.
#include <gtest/gtest.h>

#include <cmath>

#include "RoformerTestSupport.h"

#include "models/common/MixedPrecision.h"
#include "models/common/RotaryEmbedding.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/BandSplitProjection.h"
#include "models/roformer/BlockedAttention.h"
#include "models/roformer/GatedAttention.h"
#include "models/roformer/ProjectedAttention.h"
#include "models/roformer/RoformerLayerGroup.h"
#include "models/roformer/StemMaskHeads.h"
#include "models/roformer/TransformerStack.h"
#include "models/roformer/UnitLengthRows.h"

using namespace pexora;

namespace
{
torch::Tensor plainAttention(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v, double scale)
{
    return torch::matmul((torch::matmul(q, k.transpose(-1, -2)) * scale).softmax(-1), v);
}

struct AttentionCase
{
    int64_t batch, heads, queries, keys, d, e;
};

class BlockedAttentionShapes : public ::testing::TestWithParam<AttentionCase>
{
};

// Long sequences (one head per task), short ones (many heads per task, a
// partial last block), unequal query and key counts, and value widths of
// one, two, three and four 512-bit vectors and one 256-bit vector (key
// counts that fill no whole vector, fewer queries than a row block).
TEST_P(BlockedAttentionShapes, MatchesSoftmaxOfScaledProducts)
{
    const auto c = GetParam();
    torch::manual_seed(3);
    auto q = torch::randn({ c.batch, c.heads, c.queries, c.d });
    auto k = torch::randn({ c.batch, c.heads, c.keys, c.d });
    auto v = torch::randn({ c.batch, c.heads, c.keys, c.e });
    const double scale = 1.0 / std::sqrt(static_cast<double>(c.d));
    torch::InferenceMode inference;
    const auto expected = plainAttention(q, k, v, scale);
    // Each kernel this CPU runs: 512-bit and 256-bit registers, plain loops.
    for (const int bits : { 512, 256, 0 })
    {
        SCOPED_TRACE(bits);
        EXPECT_TRUE(torch::allclose(blockedAttention(q, k, v, scale, false, bits), expected, 1e-5, 1e-5));
        const auto merged = blockedAttention(q, k, v, scale, true, bits);
        ASSERT_EQ(merged.sizes(), (std::vector<int64_t> { c.batch, c.queries, c.heads, c.e }));
        EXPECT_TRUE(torch::allclose(merged, expected.transpose(1, 2), 1e-5, 1e-5));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BlockedAttentionShapes,
                         ::testing::Values(AttentionCase { 2, 4, 300, 300, 16, 16 },
                                           AttentionCase { 3, 4, 37, 37, 16, 16 }, AttentionCase { 1, 3, 5, 9, 8, 6 },
                                           AttentionCase { 2, 2, 1, 1, 4, 4 }, AttentionCase { 2, 3, 20, 37, 12, 32 },
                                           AttentionCase { 1, 2, 3, 5, 7, 64 }, AttentionCase { 1, 1, 9, 16, 16, 48 },
                                           AttentionCase { 2, 3, 11, 21, 8, 8 }));
}

namespace
{
struct ProjectedCase
{
    int64_t batch, tokens, heads, width;
    bool rotated;
};

class ProjectedAttentionShapes : public ::testing::TestWithParam<ProjectedCase>
{
};

// From the joined projection's rows: queries, keys and values cut out of
// them, rotated, attended and gated one step after another by the library.
// Long and short sequences, one token, head widths of one and two 256-bit
// vectors, with and without the rotation.
TEST_P(ProjectedAttentionShapes, MatchesRotationAttentionAndGatesInTurn)
{
    const auto c = GetParam();
    torch::manual_seed(4);
    const auto inner = c.heads * c.width;
    auto projected = torch::randn({ c.batch, c.tokens, 3 * inner + c.heads });
    RotaryEmbedding rotary(c.width);
    const double scale = 1.0 / std::sqrt(static_cast<double>(c.width));
    torch::InferenceMode inference;
    ASSERT_TRUE(projectedAttentionApplies(projected, c.heads));
    const auto part = [&](int64_t which) {
        return projected.narrow(-1, which * inner, inner)
            .reshape({ c.batch, c.tokens, c.heads, c.width })
            .transpose(1, 2);
    };
    auto q = part(0), k = part(1);
    if (c.rotated)
    {
        q = rotary.rotate(q);
        k = rotary.rotate(k);
    }
    const auto gates = projected.narrow(-1, 3 * inner, c.heads).sigmoid();
    const auto expected = (plainAttention(q, k, part(2), scale).transpose(1, 2) * gates.unsqueeze(-1))
                              .reshape({ c.batch, c.tokens, inner });
    const auto phasors = c.rotated ? rotary.phasors(c.tokens, torch::kFloat32, torch::kCPU) : torch::Tensor();
    const auto got = projectedAttention(projected, c.heads, phasors, scale);
    EXPECT_TRUE(torch::allclose(got, expected, 1e-5, 1e-5)) << (got - expected).abs().max().item<float>();
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectedAttentionShapes,
                         ::testing::Values(ProjectedCase { 2, 300, 4, 16, true }, ProjectedCase { 3, 37, 4, 16, true },
                                           ProjectedCase { 2, 9, 3, 8, true }, ProjectedCase { 1, 1, 2, 16, true },
                                           ProjectedCase { 2, 20, 2, 16, false }));
}

TEST(ProjectedAttention, OtherRowsTakeTheLibrarysPath)
{
    torch::InferenceMode inference;
    EXPECT_FALSE(projectedAttentionApplies(torch::randn({ 2, 5, 3 * 4 * 6 + 4 }), 4)); // no vectorised head for 6
    EXPECT_FALSE(projectedAttentionApplies(torch::randn({ 2, 5, 3 * 4 * 16 + 3 }), 4));
    EXPECT_FALSE(projectedAttentionApplies(torch::randn({ 2, 5, 3 * 4 * 16 + 4 }, torch::kFloat64), 4));
    EXPECT_FALSE(projectedAttentionApplies(torch::randn({ 2, 3 * 4 * 16 + 4, 5 }).transpose(1, 2), 4));
}

// Row by row against the library's length and division: widths around whole
// vectors, a zero row (stays zero), out of place and in place.
TEST(UnitLengthRows, MatchTheLibrarysUnitRows)
{
    torch::manual_seed(6);
    for (const int64_t width : { 1, 7, 8, 16, 17, 96, 100 })
    {
        SCOPED_TRACE(width);
        auto x = torch::randn({ 5, width }) * 3.0;
        x[2].zero_();
        const auto expected = unitRows(x);
        auto out = torch::full({ 5, width }, 7.0f);
        unitLengthRows(x.data_ptr<float>(), out.data_ptr<float>(), 5, width);
        EXPECT_TRUE(torch::allclose(out, expected, 1e-6, 1e-7)) << (out - expected).abs().max().item<float>();
        EXPECT_TRUE(torch::equal(out[2], torch::zeros({ width })));
        unitLengthRows(x.data_ptr<float>(), x.data_ptr<float>(), 5, width);
        EXPECT_TRUE(torch::equal(x, out));
    }
}

TEST(BlockedAttention, LeavesRecordedProductsToTheLibrary)
{
    auto q = torch::randn({ 1, 1, 4, 8 }, torch::requires_grad());
    EXPECT_FALSE(blockedAttentionApplies(q, q, q));
    torch::NoGradGuard noGrad;
    EXPECT_TRUE(blockedAttentionApplies(q, q, q));
    EXPECT_FALSE(blockedAttentionApplies(q.to(torch::kFloat64), q, q));
}

// The layer's inference form (norm gain in the weights, rotary product,
// attention in the merged layout, gating in place) against its recorded form.
TEST(GatedAttention, InferenceFormMatchesTheRecordedForm)
{
    torch::manual_seed(5);
    auto rotary = std::make_shared<RotaryEmbedding>(8);
    GatedAttention layer(24, 3, 8, 0.0, rotary, true);
    for (auto& p : layer.parameters())
        p.data().normal_(0.0, 0.5);
    layer.eval();
    auto x = torch::randn({ 2, 50, 24 });
    const auto recorded = layer.forward(x.clone().requires_grad_()).detach();
    torch::InferenceMode inference;
    const auto fast = layer.forward(x);
    EXPECT_TRUE(torch::allclose(fast, recorded, 1e-5, 1e-5)) << (fast - recorded).abs().max().item<float>();
}

// At inference the stack takes its sequences through all layers in pieces on
// the compute threads: a partial last piece and an odd share per thread; the
// sequences contiguous, or a permuted view's (each band's frames of a
// (batch, frames, bands) layout), whose result comes back in that layout.
TEST(TransformerStack, PiecewiseInferenceMatchesTheRecordedForm)
{
    torch::manual_seed(9);
    TransformerStackOptions options;
    options.width = 24;
    options.layer_count = 2;
    options.head_width = 8;
    options.head_count = 3;
    options.rotary_embedding = std::make_shared<RotaryEmbedding>(8);
    TransformerStack stack(options);
    for (auto& p : stack.parameters())
        p.data().normal_(0.0, 0.5);
    stack.eval();
    const auto frames = torch::randn({ 2, 100, 5, 24 });
    for (const auto& x : { torch::randn({ 9, 100, 24 }), frames.permute({ 0, 2, 1, 3 }) })
    {
        SCOPED_TRACE(x.dim());
        const auto recorded = stack.forward(x.clone().requires_grad_()).detach();
        const int threads = at::get_num_threads();
        at::set_num_threads(2);
        torch::Tensor fast;
        {
            torch::InferenceMode inference;
            fast = stack.forward(x);
        }
        at::set_num_threads(threads);
        EXPECT_TRUE(torch::allclose(fast, recorded, 1e-5, 1e-5)) << (fast - recorded).abs().max().item<float>();
        EXPECT_EQ(fast.strides(), x.strides());
    }
}

// At inference the band stack's pieces start on a chunk while the time stack
// still runs the others' bands: the same tokens as the two passes in turn,
// chunks whose pieces straddle two chunks included.
TEST(RoformerLayerGroup, TimeThenBandPassMatchesThePassesInTurn)
{
    torch::manual_seed(10);
    TransformerStackOptions options;
    options.width = 16;
    options.layer_count = 1;
    options.head_width = 8;
    options.head_count = 2;
    options.rotary_embedding = std::make_shared<RotaryEmbedding>(8);
    TransformerStack time(options), band(options);
    for (auto* stack : { &time, &band })
    {
        for (auto& p : stack->parameters())
            p.data().normal_(0.0, 0.5);
        stack->eval();
    }
    const int threads = at::get_num_threads();
    // Three chunks: pieces straddle two chunks; one chunk: the passes in turn.
    for (const auto& sizes : { std::vector<int64_t> { 3, 70, 5, 16 }, std::vector<int64_t> { 1, 9, 3, 16 } })
    {
        const auto tokens = torch::randn(sizes);
        for (const int count : { 2, 3, 8 })
        {
            at::set_num_threads(count);
            torch::Tensor inTurn, overlapped;
            {
                torch::InferenceMode inference;
                inTurn = runBandPass(band, runTimePass(time, tokens));
                overlapped = runTimeThenBandPass(time, band, tokens);
            }
            ASSERT_EQ(overlapped.sizes(), inTurn.sizes());
            EXPECT_TRUE(torch::equal(overlapped, inTurn)) << count << " threads, " << sizes[0] << " chunks";
        }
        at::set_num_threads(threads);
        // Recorded: the passes in turn.
        const auto recorded = runTimeThenBandPass(time, band, tokens.clone().requires_grad_());
        EXPECT_TRUE(recorded.requires_grad());
        torch::InferenceMode inference;
        EXPECT_TRUE(torch::allclose(recorded.detach(), runBandPass(band, runTimePass(time, tokens)), 1e-5, 1e-5));
    }
}

TEST(RotaryEmbedding, ComplexProductRotatesEachPair)
{
    RotaryEmbedding rotary(6);
    auto x = torch::randn({ 2, 3, 7, 6 });
    auto rotated = rotary.rotate(x);
    const double base = 10000.0;
    for (int64_t t : { 0, 1, 6 })
        for (int64_t i = 0; i < 3; ++i)
        {
            const float angle = static_cast<float>(static_cast<double>(t) * std::pow(base, -2.0 * i / 6.0));
            const float c = std::cos(angle), s = std::sin(angle);
            const auto a = x.select(2, t).select(-1, 2 * i), b = x.select(2, t).select(-1, 2 * i + 1);
            EXPECT_TRUE(torch::allclose(rotated.select(2, t).select(-1, 2 * i), a * c - b * s, 1e-5, 1e-6));
            EXPECT_TRUE(torch::allclose(rotated.select(2, t).select(-1, 2 * i + 1), b * c + a * s, 1e-5, 1e-6));
        }
    // A phasor table made under inference mode still serves recorded products.
    {
        torch::InferenceMode inference;
        rotary.rotate(torch::randn({ 1, 1, 9, 6 }));
    }
    auto y = torch::randn({ 1, 1, 9, 6 }, torch::requires_grad());
    rotary.rotate(y).sum().backward();
    EXPECT_TRUE(y.grad().defined());
}

// Runs of equal band sizes that are not all equal, several stems: each stem's
// slice equals that estimator's own forward.
TEST(StemMaskHeads, EveryStemMatchesItsEstimator)
{
    torch::manual_seed(7);
    const std::vector<int64_t> sizes { 4, 4, 8, 8, 8, 6, 4 };
    std::vector<std::shared_ptr<BandMaskEstimator>> estimators;
    for (int s = 0; s < 3; ++s)
    {
        estimators.push_back(std::make_shared<BandMaskEstimator>(12, sizes, 1, 1));
        for (auto& p : estimators.back()->parameters())
            p.data().normal_(0.0, 0.5);
    }
    auto tokens = torch::randn({ 2, 5, static_cast<int64_t>(sizes.size()), 12 });
    torch::InferenceMode inference;
    const auto masks = stackedStemMasks(estimators, tokens);
    ASSERT_TRUE(masks.defined());
    ASSERT_EQ(masks.sizes(), (std::vector<int64_t> { 2, 5, 3, 42 }));
    for (int64_t s = 0; s < 3; ++s)
        EXPECT_TRUE(
            torch::allclose(masks.select(2, s), estimators[static_cast<size_t>(s)]->forward(tokens), 1e-5, 1e-6))
            << "stem " << s;
}

TEST(StemMaskHeads, DeeperPerceptronsAndRecordedRunsFallBack)
{
    const std::vector<int64_t> sizes { 4, 8 };
    std::vector<std::shared_ptr<BandMaskEstimator>> deep { std::make_shared<BandMaskEstimator>(6, sizes, 2, 1) };
    torch::NoGradGuard noGrad;
    EXPECT_FALSE(stackedStemMasks(deep, torch::randn({ 1, 3, 2, 6 })).defined());
    std::vector<std::shared_ptr<BandMaskEstimator>> shallow { std::make_shared<BandMaskEstimator>(6, sizes, 1, 1) };
    EXPECT_FALSE(stackedStemMasks(shallow, torch::randn({ 1, 3, 3, 6 })).defined()); // band count differs
    EXPECT_TRUE(stackedStemMasks(shallow, torch::randn({ 1, 3, 2, 6 })).defined());
}

struct MaskedSpectraCase
{
    int64_t batch, frames, channels;
    std::vector<int64_t> bins; // per band
    int threads;
};

class MaskedStemSpectra : public ::testing::TestWithParam<MaskedSpectraCase>
{
};

// Masks made piece by piece of frames and applied at once: the mixture times
// each stem's own mask, for several pieces and partial last pieces, mono and
// stereo, one to three threads.
TEST_P(MaskedStemSpectra, EqualTheMixtureTimesEachStemsMask)
{
    const auto c = GetParam();
    torch::manual_seed(11);
    const auto bands = roformer_test::maskBands(c.channels, c.bins);
    const auto& sizes = bands.sizes;
    const int64_t bins = bands.bins;
    const auto estimators = roformer_test::randomMaskEstimators(3, 8, sizes);
    auto tokens = torch::randn({ c.batch, c.frames, static_cast<int64_t>(sizes.size()), 8 });
    auto spectrum = torch::randn({ c.batch, c.channels, bins, c.frames }, torch::kComplexFloat);
    const int threads = at::get_num_threads();
    at::set_num_threads(c.threads);
    torch::Tensor separated;
    {
        torch::InferenceMode inference;
        separated = maskedStemSpectra(estimators, tokens, spectrum);
    }
    at::set_num_threads(threads);
    ASSERT_TRUE(separated.defined());
    ASSERT_EQ(separated.sizes(), (std::vector<int64_t> { c.batch, 3, c.channels, c.frames, bins }));
    for (int64_t s = 0; s < 3; ++s)
    {
        // (B, T, F C 2) -> (B, C, F, T) complex
        auto mask = torch::view_as_complex(estimators[static_cast<size_t>(s)]
                                               ->forward(tokens)
                                               .view({ c.batch, c.frames, bins, c.channels, 2 })
                                               .contiguous())
                        .permute({ 0, 3, 2, 1 });
        const auto expected = (spectrum * mask).transpose(2, 3);
        const auto got = separated.select(1, s);
        EXPECT_TRUE(torch::allclose(got, expected, 1e-5, 1e-5))
            << "stem " << s << ": " << (got - expected).abs().max().item<float>();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MaskedStemSpectra,
                         ::testing::Values(MaskedSpectraCase { 2, 37, 2, { 1, 1, 2, 2, 2, 5 }, 2 },
                                           MaskedSpectraCase { 2, 150, 2, { 1, 3, 3, 2, 7 }, 3 },
                                           MaskedSpectraCase { 1, 16, 1, { 3, 3, 1 }, 1 },
                                           MaskedSpectraCase { 3, 5, 2, { 2, 4 }, 2 },
                                           MaskedSpectraCase { 1, 70, 2, { 4, 8, 8, 9, 16 }, 2 },
                                           MaskedSpectraCase { 2, 9, 1, { 8, 4, 13 }, 1 },
                                           MaskedSpectraCase { 3, 200, 2, { 100, 128, 2 }, 2 }));

// With the products in bfloat16 the bias is part of each product, which
// rounds once: the library's bfloat16 linear layer of each band and stem,
// gated in float32, times the mixture. The widest band's rows take two
// products, split inside a chunk.
TEST(MaskedStemSpectra, Bfloat16ProductsKeepTheirBiasInTheProduct)
{
    if (!cpuHasBfloat16Products())
        GTEST_SKIP() << "no bfloat16 products on this CPU";
    torch::manual_seed(17);
    const int64_t batch = 3, frames = 110, channels = 2, width = 16, stems = 3;
    const auto bands = roformer_test::maskBands(channels, { 2, 2, 5, 200 });
    const auto estimators = roformer_test::randomMaskEstimators(stems, width, bands.sizes);
    for (const auto& estimator : estimators)
        convertLinearLayersToBfloat16(*estimator);
    auto tokens = torch::randn({ batch, frames, static_cast<int64_t>(bands.sizes.size()), width });
    auto spectrum = torch::randn({ batch, channels, bands.bins, frames }, torch::kComplexFloat);
    MixedPrecisionContext mixedPrecision(true);
    torch::InferenceMode inference;
    const auto separated = maskedStemSpectra(estimators, tokens, spectrum);
    ASSERT_TRUE(separated.defined());
    for (int64_t s = 0; s < stems; ++s)
    {
        const auto heads = estimators[static_cast<size_t>(s)]->singleLayerPerceptrons();
        std::vector<torch::Tensor> gates;
        for (std::size_t k = 0; k < heads.size(); ++k)
        {
            const auto rows = tokens.select(2, static_cast<int64_t>(k)).reshape({ batch * frames, width });
            const auto pairs =
                at::addmm(heads[k]->bias, rows, heads[k]->weight.t()).view({ batch, frames, heads[k]->weight.size(0) });
            ASSERT_EQ(pairs.scalar_type(), torch::kBFloat16);
            gates.push_back(at::glu(pairs.to(torch::kFloat32), -1));
        }
        const auto mask =
            torch::view_as_complex(torch::cat(gates, -1).view({ batch, frames, bands.bins, channels, 2 }).contiguous())
                .permute({ 0, 3, 2, 1 });
        const auto expected = (spectrum * mask).transpose(2, 3);
        const auto got = separated.select(1, s);
        EXPECT_TRUE(torch::allclose(got, expected, 1e-5, 1e-5))
            << "stem " << s << ": " << (got - expected).abs().max().item<float>();
    }
}

TEST(MaskedStemSpectra, OtherLayoutsFallBack)
{
    std::vector<std::shared_ptr<BandMaskEstimator>> estimators { std::make_shared<BandMaskEstimator>(
        6, std::vector<int64_t> { 4, 8 }, 1, 1) };
    torch::NoGradGuard noGrad;
    auto tokens = torch::randn({ 1, 3, 2, 6 });
    EXPECT_TRUE(maskedStemSpectra(estimators, tokens, torch::randn({ 1, 2, 3, 3 }, torch::kComplexFloat)).defined());
    // Bins of the bands other than the spectrum's, a real spectrum, band sizes no whole bins of two channels.
    EXPECT_FALSE(maskedStemSpectra(estimators, tokens, torch::randn({ 1, 2, 4, 3 }, torch::kComplexFloat)).defined());
    EXPECT_FALSE(maskedStemSpectra(estimators, tokens, torch::randn({ 1, 2, 3, 3 })).defined());
    std::vector<std::shared_ptr<BandMaskEstimator>> odd { std::make_shared<BandMaskEstimator>(
        6, std::vector<int64_t> { 2, 10 }, 1, 1) };
    EXPECT_FALSE(maskedStemSpectra(odd, tokens, torch::randn({ 1, 2, 3, 3 }, torch::kComplexFloat)).defined());
}

// Without gradients the compute threads take equal shares of the frames
// through every band: shares that do not divide the frames, more threads than
// bands, a silent frame.
TEST(BandSplitProjection, BandsSharedOutOverThreadsMatchTheRecordedForm)
{
    torch::manual_seed(13);
    BandSplitProjection split(8, { 4, 4, 12, 12, 6 });
    for (auto& p : split.parameters())
        p.data().normal_(0.0, 0.5);
    auto x = torch::randn({ 2, 45, 38 });
    x[1][3].zero_();
    const auto recorded = split.forward(x.clone().requires_grad_()).detach();
    const int threads = at::get_num_threads();
    for (int count : { 2, 3, 8 })
    {
        at::set_num_threads(count);
        torch::Tensor fast;
        {
            torch::InferenceMode inference;
            fast = split.forward(x);
        }
        ASSERT_EQ(fast.sizes(), recorded.sizes());
        EXPECT_TRUE(torch::allclose(fast, recorded, 1e-6, 1e-6)) << count << " threads";
    }
    at::set_num_threads(threads);
}
