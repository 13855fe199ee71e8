/*
 * Tests the building blocks of the RoFormer networks one at a time, without a checkpoint or a full
 * model. Layer widths are read back from the registered parameters, while numerical behaviour is
 * compared with a formula written out in the test or with a property such as scale invariance.
 * Small, mostly unequal sizes are used so that mixed-up axes show in the shapes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "models/common/RotaryEmbedding.h"
#include "models/roformer/AttentionKernel.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/BandSplitProjection.h"
#include "models/roformer/FeedForwardBlock.h"
#include "models/roformer/GatedAttention.h"
#include "models/roformer/LinearAttentionBlock.h"
#include "models/roformer/ScaledL2Norm.h"
#include "models/roformer/TransformerStack.h"

using namespace pexora;

namespace
{
// Lists (inputs, outputs) for each weight in registration order. Torch stores a linear weight as
// outputs x inputs, hence the swapped sizes; biases are skipped.
std::vector<std::pair<int64_t, int64_t>> linearShapes(LayerSequence& sequence)
{
    std::vector<std::pair<int64_t, int64_t>> shapes;
    for (auto& p : sequence.named_parameters())
        if (p.key().find("weight") != std::string::npos)
            shapes.emplace_back(p.value().size(1), p.value().size(0));
    return shapes;
}
}

// A depth and rule with the (inputs, outputs) pairs of the linear layers they should produce,
// first to last.
struct MlpCase
{
    int64_t depth;
    MlpDepthRule rule;
    std::vector<std::pair<int64_t, int64_t>> linears;
};

class MlpDepthRules : public ::testing::TestWithParam<MlpCase>
{
};

TEST_P(MlpDepthRules, BuildTheWidthChain)
{
    const auto& c = GetParam();
    // 8 inputs, 4 outputs and a hidden width of 16, all different, so each pair in the table shows
    // which width was used where.
    auto mlp = MLP(8, 4, 16, c.depth, c.rule);
    EXPECT_EQ(linearShapes(*mlp), c.linears);
    // Linear layers at even positions, a distinct activation between them.
    EXPECT_EQ(mlp->size(), 2 * c.linears.size() - 1);
}

// BandSplit counts the depth as the number of linear layers, MelBand as the number of hidden ones,
// so depth 3 gives three layers or four. Both fall back to a single layer when the depth is too
// small: 0 for BandSplit, -1 for MelBand.
INSTANTIATE_TEST_SUITE_P(
    Table, MlpDepthRules,
    ::testing::Values(MlpCase { 0, MlpDepthRule::BandSplit, { { 8, 4 } } },
                      MlpCase { -1, MlpDepthRule::MelBand, { { 8, 4 } } },
                      MlpCase { 1, MlpDepthRule::BandSplit, { { 8, 4 } } },
                      MlpCase { 1, MlpDepthRule::MelBand, { { 8, 16 }, { 16, 4 } } },
                      MlpCase { 3, MlpDepthRule::BandSplit, { { 8, 16 }, { 16, 16 }, { 16, 4 } } },
                      MlpCase { 3, MlpDepthRule::MelBand, { { 8, 16 }, { 16, 16 }, { 16, 16 }, { 16, 4 } } }));

TEST(MLP, HiddenWidthDefaultsToTheInputWidth)
{
    // Without a hidden width the chain is 8 to 8 to 4; MelBand at depth 1 is the shortest chain
    // that has a hidden layer to show it.
    auto mlp = MLP(8, 4, std::nullopt, 1, MlpDepthRule::MelBand);
    EXPECT_EQ(linearShapes(*mlp), (std::vector<std::pair<int64_t, int64_t>> { { 8, 8 }, { 8, 4 } }));
}

TEST(BandSplitProjection, EachBandSeesItsOwnFeatures)
{
    // Two bands of 4 and 6 features share a last axis of 10, and each becomes one token of width
    // 3.
    BandSplitProjection split(3, { 4, 6 });
    auto x = torch::randn({ 2, 5, 10 });
    auto tokens = split.forward(x);
    ASSERT_EQ(tokens.sizes(), (std::vector<int64_t> { 2, 5, 2, 3 }));
    // Changing band 1's features leaves band 0's token alone.
    auto y = x.clone();
    // Features 4 to 9 belong to band 1. The in-place addition works on a clone, so `x` still
    // matches `tokens`.
    y.narrow(-1, 4, 6).add_(1.0);
    auto other = split.forward(y);
    EXPECT_TRUE(torch::equal(tokens.select(2, 0), other.select(2, 0)));
    EXPECT_FALSE(torch::equal(tokens.select(2, 1), other.select(2, 1)));
    // One feature more than the bands add up to must be refused, not silently dropped.
    EXPECT_THROW(split.forward(torch::randn({ 2, 5, 11 })), c10::Error);
}

TEST(BandMaskEstimator, HeadsYieldEachBandsFeatureCount)
{
    // Token width 3 times expansion 4 gives the hidden width 12. The last layer of each head
    // yields twice the band's features, 8 and 12, and gating halves that again, so the output has
    // 4 + 6 = 10.
    BandMaskEstimator estimator(3, { 4, 6 }, 2, 4, MlpDepthRule::BandSplit);
    auto out = estimator.forward(torch::randn({ 2, 5, 2, 3 }));
    EXPECT_EQ(out.sizes(), (std::vector<int64_t> { 2, 5, 10 }));
    std::vector<std::pair<int64_t, int64_t>> shapes;
    for (auto& p : estimator.named_parameters())
        if (p.key().find("weight") != std::string::npos)
            shapes.emplace_back(p.value().size(1), p.value().size(0));
    EXPECT_EQ(shapes, (std::vector<std::pair<int64_t, int64_t>> { { 3, 12 }, { 12, 8 }, { 3, 12 }, { 12, 12 } }));

    BandMaskEstimator mel(3, { 4, 6 }, 2, 4, MlpDepthRule::MelBand);
    // Three layers with a weight and a bias each, in two heads, make 12 parameters.
    EXPECT_EQ(mel.named_parameters().size(), 12u); // three linear layers per head
}

TEST(ScaledL2Norm, IsAnRmsNormAndKeepsZeroVectorsFinite)
{
    ScaledL2Norm norm(4);
    auto x = torch::tensor({ { 1.0f, 2.0f, 3.0f, 4.0f }, { 0.0f, 0.0f, 0.0f, 0.0f } });
    auto y = norm.forward(x);
    // A new norm scales a vector to a root mean square of 1: {1, 2, 3, 4} has length sqrt(30) and
    // is multiplied by sqrt(4) / sqrt(30), about 0.365.
    EXPECT_NEAR(y[0].pow(2).mean().sqrt().item<double>(), 1.0, 1e-6);
    // A zero vector has no length to divide by; it must come out as exact zeros rather than NaN.
    EXPECT_TRUE(torch::equal(y[1], torch::zeros({ 4 })));
    // The input's scale cancels out, so a vector seven times longer gives the same result.
    EXPECT_TRUE(torch::allclose(norm.forward(x * 7.0), y));
}

TEST(FeedForwardBlock, HiddenWidthTruncates)
{
    // 6 * 2.5 is exactly 15, while 5 * 0.5 = 2.5 has to become 2. Rounding up would change the
    // weight shapes that a checkpoint must match.
    FeedForwardBlock a(6, 2.5, 0.0);
    FeedForwardBlock b(5, 0.5, 0.0);
    // The row count of net.1.weight is the output width of the first linear layer, which is the
    // hidden width.
    auto hidden = [](FeedForwardBlock& block) { return block.named_parameters()["net.1.weight"].size(0); };
    EXPECT_EQ(hidden(a), 15);
    EXPECT_EQ(hidden(b), 2);
    EXPECT_EQ(a.forward(torch::randn({ 2, 3, 7, 6 })).sizes(), (std::vector<int64_t> { 2, 3, 7, 6 }));
}

// An empty scale stands for the default of 1 / sqrt(key width). `keys` is the number of key and
// value tokens, kept apart from the 5 queries.
struct KernelCase
{
    std::optional<double> scale;
    int64_t keys;
};

class AttentionKernelPaths : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P(AttentionKernelPaths, FusedAndExplicitAgree)
{
    const auto& c = GetParam();
    torch::manual_seed(4);
    auto q = torch::randn({ 2, 3, 5, 8 });
    auto k = torch::randn({ 2, 3, c.keys, 8 });
    // Values are 6 wide and keys 8, so the result must take its last axis from the values.
    auto v = torch::randn({ 2, 3, c.keys, 6 });
    AttentionKernel fused(0.0, true, c.scale);
    AttentionKernel plain(0.0, false, c.scale);
    auto a = fused.forward(q, k, v);
    auto b = plain.forward(q, k, v);
    ASSERT_EQ(a.sizes(), (std::vector<int64_t> { 2, 3, 5, 6 }));
    EXPECT_TRUE(torch::allclose(a, b, 1e-4, 1e-5));
    // The textbook formula, with 1 / sqrt(8), about 0.354, as the default scale. It is checked
    // against the explicit path, and the comparison above ties the fused path to it.
    auto similarity = torch::matmul(q, k.transpose(-1, -2)) * c.scale.value_or(1.0 / std::sqrt(8.0));
    EXPECT_TRUE(torch::allclose(b, torch::matmul(similarity.softmax(-1), v), 1e-4, 1e-5));
}

// A scale of 8.0 drives the softmax close to one-hot. With a single key the softmax is 1 whatever
// the scale, so each query gets that value back.
INSTANTIATE_TEST_SUITE_P(Scales, AttentionKernelPaths,
                         ::testing::Values(KernelCase { std::nullopt, 7 }, KernelCase { 8.0, 7 },
                                           KernelCase { 0.1, 1 }));

TEST(AttentionKernel, FusedPathNeedsFourAxes)
{
    AttentionKernel fused(0.0, true);
    auto t = torch::randn({ 3, 5, 8 });
    // Three axes, with no separate head axis, are refused by the fused path instead of being
    // reinterpreted.
    EXPECT_THROW(fused.forward(t, t, t), c10::Error);
    EXPECT_FALSE(fused.accel_switches.has_value());
}

TEST(AttentionKernel, CallOnceRunsOnlyTheFirstCall)
{
    std::vector<std::string> seen;
    CallOnce once([&seen](const std::string& s) { seen.push_back(s); });
    // The return value tells whether the callback ran. The second call is dropped even though its
    // argument differs.
    EXPECT_TRUE(once("a"));
    EXPECT_FALSE(once("b"));
    EXPECT_EQ(seen, std::vector<std::string> { "a" });
    EXPECT_LT(compareVersions("1.13.0", "2.0"), 0);
    // Missing trailing parts count as zero, which a plain text comparison would get wrong.
    EXPECT_EQ(compareVersions("1.13", "1.13.0"), 0);
}

TEST(RotaryEmbedding, ScoresDependOnRelativePositionOnly)
{
    RotaryEmbedding rotary(8);
    auto base = torch::randn({ 1, 1, 1, 8 });
    auto other = torch::randn({ 1, 1, 1, 8 });
    // The same vector stands at all six positions, so differences between the scores can only come
    // from the rotation.
    auto q = base.expand({ 1, 1, 6, 8 });
    auto k = other.expand({ 1, 1, 6, 8 });
    auto rq = rotary.rotate(q);
    auto rk = rotary.rotate(k);
    auto scores = torch::matmul(rq, rk.transpose(-1, -2))[0][0];
    // Same offset, same score; position 0 is left unrotated.
    EXPECT_NEAR(scores[1][3].item<double>(), scores[2][4].item<double>(), 1e-4);
    EXPECT_TRUE(torch::allclose(rq.select(2, 0), q.select(2, 0)));
    // A rotation changes direction but not length.
    EXPECT_TRUE(torch::allclose(rq.norm(2, -1), q.norm(2, -1), 1e-5));
}

TEST(GatedAttention, OneTokenGivesTheGatedValue)
{
    // The embedding is built for the head width of 4, not the token width of 6.
    auto rotary = std::make_shared<RotaryEmbedding>(4);
    GatedAttention attention(6, 2, 4, 0.0, rotary, false);
    auto x = torch::randn({ 3, 1, 6 });
    auto out = attention.forward(x);
    auto n = attention.norm->forward(x);
    // With one token the attention weight is 1, so the result is the value itself. The projection
    // holds query, key and value in that order, and index 2 picks the value.
    auto v = attention.qkv_projection(n).view({ 3, 1, 3, 2, 4 }).select(2, 2); // b n h d
    auto gates = attention.gate_projection(n).sigmoid().unsqueeze(-1);         // b n h 1
    // Each head is scaled by its own gate, then both are joined to 2 * 4 = 8 features. No input is
    // added back, so a residual connection does not belong in this block.
    auto expected = attention.output_projection->forward((v * gates).reshape({ 3, 1, 8 }));
    EXPECT_TRUE(torch::allclose(out, expected, 1e-5, 1e-6));
    // The norm at the entry removes the factor 3, and nothing after it sees the raw input.
    EXPECT_TRUE(torch::allclose(attention.forward(x * 3.0), out, 1e-4, 1e-5));
}

TEST(TransformerStack, ZeroLayersIsIdentityWithoutFinalNorm)
{
    TransformerStackOptions o;
    o.width = 8;
    o.layer_count = 0;
    o.final_norm = false;
    TransformerStack stack(o);
    auto x = torch::randn({ 2, 5, 8 });
    EXPECT_TRUE(torch::equal(stack.forward(x), x));
    // With the final norm on, the stack must equal a new ScaledL2Norm of the same width, so an
    // empty stack still normalises.
    o.final_norm = true;
    TransformerStack normed(o);
    EXPECT_TRUE(torch::allclose(normed.forward(x), ScaledL2Norm(8).forward(x)));
}

TEST(TransformerStack, LinearAttentionKeepsShapeWithMismatchedInnerWidth)
{
    TransformerStackOptions o;
    o.width = 12;
    o.layer_count = 2;
    // Three heads of 8 give an inner width of 24 against tokens of 12, so the output projection
    // has to bring it back.
    o.head_count = 3;
    o.head_width = 8;
    o.linear_attention = true;
    TransformerStack stack(o);
    auto x = torch::randn({ 2, 9, 12 });
    EXPECT_EQ(stack.forward(x).sizes(), x.sizes());
    // The same sizes again through gated attention, which is given a rotary embedding as wide as
    // one head.
    o.linear_attention = false;
    o.rotary_embedding = std::make_shared<RotaryEmbedding>(8);
    TransformerStack gated(o);
    EXPECT_EQ(gated.forward(x).sizes(), x.sizes());
}
