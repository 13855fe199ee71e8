/*
 * Runs the building blocks of the SCNet network one at a time on small random or hand-made tensors
 * and compares shapes, row counts and, where they can be worked out by hand, values. Band, merge
 * and recurrent tensors are laid out as batch, channels, frequency rows, time frames. Cutting into
 * bands yields the reduced and full row counts that the up-sampler needs to rebuild the frequency
 * axis, so the band tests hand these lists from one step to the next. The recurrent tests follow a
 * signal as it switches between time and its Fourier domain.
 */
#include <gtest/gtest.h>
#include <torch/torch.h>

#include "models/scnet/BandEncoderBlock.h"
#include "models/scnet/BandResampling.h"
#include "models/scnet/DualAxisRecurrentStack.h"
#include "models/scnet/GatedSkipMerge.h"
#include "models/scnet/ResidualConvStack.h"
#include "models/scnet/ScnetModel.h"

using namespace pexora;

namespace
{
using Sizes = std::vector<int64_t>;
using RowPair = std::pair<int64_t, int64_t>;

// The worked example: shares 0.25 and 0.375, strides 1, 2, 4, kernels 3, 2, 4.
BandSettings exampleBands()
{
    // On 100 rows the running shares end at 25, 62.5 and 100; the middle edge is rounded up to 63,
    // which gives bands of 25, 38 and 37 rows.
    return { { "lowest_band", { 0.25, 1, 3 } },
             { "middle_band", { 0.375, 2, 2 } },
             { "highest_band", { 0.375, 4, 4 } } };
}
}

TEST(ScnetLayers, PaddingMakesAnOddNumberOfHops)
{
    const struct
    {
        int64_t length, pad;
    } cases[] = {
        { 10000, 752 }, { 9728, 1024 }, { 9216, 512 }, { 1, 511 }, { 512, 1024 }, { 1023, 513 }, { 1535, 1 }
    };
    for (const auto& c : cases)
    {
        // 10000 is 19 hops and 272 samples, so 240 samples complete hop 20; that count is even,
        // and one more hop makes the padding 752. An exact multiple is padded too: 9216 is 18 hops
        // and gets a full 512.
        EXPECT_EQ(scnetPadLength(c.length, 512), c.pad) << c.length;
        EXPECT_EQ(((c.length + c.pad) / 512) % 2, 1) << c.length;
    }
}

TEST(ScnetLayers, BandsAreCutDownSampledAndRestoredAsInTheWorkedExample)
{
    torch::NoGradGuard noGrad;
    BandDownsampler down(3, 5, exampleBands());
    const auto x = torch::randn({ 2, 3, 100, 7 });
    // The last band's 37 rows are padded by 3 to 40, and stride 4 leaves 10. Stride 1 keeps all 25
    // rows because the padding makes up for the kernel.
    const auto [bands, full] = down.forward(x);
    EXPECT_EQ(full, (Sizes { 25, 38, 37 }));
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].sizes(), (Sizes { 2, 5, 25, 7 }));
    EXPECT_EQ(bands[1].sizes(), (Sizes { 2, 5, 19, 7 }));
    EXPECT_EQ(bands[2].sizes(), (Sizes { 2, 5, 10, 7 }));

    BandUpsampler up(5, 3, exampleBands());
    // The transposed convolutions give 27, 38 and 40 rows, which are cut to the lengths in full
    // before joining: 25 + 38 + 37 = 100.
    const auto restored = up.forward(torch::cat(bands, 2), { 25, 19, 10 }, full);
    EXPECT_EQ(restored.sizes(), (Sizes { 2, 3, 100, 7 }));

    // An exact product is not rounded further; the shares are added first.
    EXPECT_EQ(bandBoundaries(100, 0.25, 0.375), (RowPair { 25, 63 }));
    EXPECT_EQ(bandPadding(25, 1, 3), (RowPair { 1, 1 }));
    EXPECT_EQ(bandPadding(38, 2, 2), (RowPair { 0, 0 }));
    // Three missing rows cannot be shared evenly, so the odd one goes to the far side.
    EXPECT_EQ(bandPadding(37, 4, 4), (RowPair { 1, 2 }));
    EXPECT_EQ(bandPadding(9, 1, 1), (RowPair { 0, 0 }));
}

TEST(ScnetLayers, BandUpsamplerCentresEachBandOnItsFullLength)
{
    // Needed for more than speed here: PyTorch refuses the in-place weight and bias writes below
    // while gradients are recorded.
    torch::NoGradGuard noGrad;
    // One band, stride 1, kernel 3: the transposed convolution gives L + 2
    // rows and the kept rows are 1 .. L.
    BandSettings one { { "lowest_band", { 0.5, 1, 3 } }, { "middle_band", { 0.5, 1, 3 } } };
    BandUpsampler up(1, 1, one);
    for (const auto& layer : *up.band_deconvs)
    {
        auto& deconv = *layer->as<torch::nn::ConvTranspose2d>();
        deconv.weight.fill_(0);
        deconv.weight.index_put_({ 0, 0, 0, 0 }, 1.0); // row i lands on row i
        // The random initial bias would shift each output row and break the exact comparison.
        deconv.bias.fill_(0);
    }
    const auto x = torch::arange(6, torch::kFloat).view({ 1, 1, 6, 1 });
    const auto y = up.forward(x, { 4, 2 }, { 4, 2 });
    // Band [0, 4) becomes [0, 1, 2, 3, 0, 0] and band [4, 6) [4, 5, 0, 0]; each
    // keeps its rows 1 .. L.
    EXPECT_TRUE(torch::equal(y.flatten(), torch::tensor({ 1.f, 2.f, 3.f, 0.f, 5.f, 0.f })));
}

TEST(ScnetLayers, EncoderBlockReturnsMixedSkipAndBothLengthLists)
{
    torch::NoGradGuard noGrad;
    BandEncoderBlock block(3, 4, exampleBands(), ConvSettings { 2.0, 3 }, { 1, 0, 2 });
    const auto x = torch::randn({ 1, 3, 100, 5 });
    // A tensor handle shares its storage, so only a real copy can show whether forward wrote into
    // its input.
    const auto xCopy = x.clone();
    const auto result = block.forward(x);
    EXPECT_EQ(result.reduced_lengths, (Sizes { 25, 19, 10 }));
    EXPECT_EQ(result.full_lengths, (Sizes { 25, 38, 37 }));
    EXPECT_EQ(result.skip.sizes(), (Sizes { 1, 4, 54, 5 }));
    EXPECT_EQ(result.mixed.sizes(), (Sizes { 1, 4, 54, 5 }));
    EXPECT_TRUE(torch::equal(x, xCopy));
    // The middle band has an empty stack: only the GELU of its down-sampled rows.
    const auto [bands, full] = block.downsampler->forward(x);
    // The joined rows follow band order, so the middle band starts after the 25 rows of the first
    // and ends at 25 + 19 = 44.
    EXPECT_TRUE(torch::allclose(result.skip.slice(2, 25, 44), torch::gelu(bands[1])));
}

TEST(ScnetLayers, ResidualConvStackShapesAndChecks)
{
    torch::NoGradGuard noGrad;
    // A negative depth counts by its absolute value, so -2 builds two layers.
    ResidualConvStack stack(10, -2, 4.0, 3);
    EXPECT_EQ(stack.layer_count, 2);
    auto& layer = *stack.residual_layers[0]->as<torch::nn::Sequential>();
    // Hidden width is 10 / 4 cut to 2. The first convolution makes twice that, 4, because the GLU
    // after it halves the channels.
    EXPECT_EQ(layer[1]->as<torch::nn::Conv1d>()->weight.sizes(), (Sizes { 4, 10, 3 }));
    EXPECT_EQ(layer[3]->as<torch::nn::Conv1d>()->weight.sizes(), (Sizes { 2, 1, 3 }));
    EXPECT_EQ(layer[6]->as<torch::nn::Conv1d>()->weight.sizes(), (Sizes { 10, 2, 1 }));
    for (int64_t t : { 1, 9 })
        EXPECT_EQ(stack.forward(torch::randn({ 3, 10, t })).sizes(), (Sizes { 3, 10, t }));
    const auto x = torch::randn({ 2, 10, 4 });
    EXPECT_TRUE(torch::equal(ResidualConvStack(10, 0).forward(x), x));
    // An even kernel padded by half its length on both sides returns one step too many, which
    // could not be added to the residual input.
    EXPECT_THROW(ResidualConvStack(10, 1, 4.0, 4), std::invalid_argument);
    EXPECT_NO_THROW(ResidualConvStack(10, 1, 4.0, 1));

    SelfGatedActivation gate;
    const auto g = gate.forward(torch::tensor({ 0.f, 30.f, -30.f }));
    EXPECT_FLOAT_EQ(g[0].item<float>(), 0.f);
    EXPECT_NEAR(g[1].item<float>(), 30.f, 1e-4);
    EXPECT_NEAR(g[2].item<float>(), 0.f, 1e-4);
}

TEST(ScnetLayers, GatedSkipMergeAddsTheSkipInPlaceAndKeepsTheShape)
{
    torch::NoGradGuard noGrad;
    GatedSkipMerge merge(3);
    auto x = torch::randn({ 2, 3, 6, 5 });
    const auto skip = torch::randn({ 2, 3, 6, 5 });
    // Has to be taken before the merge runs, since forward adds the skip into x itself.
    const auto sum = x + skip;
    const auto withoutSkip = merge.forward(sum.clone());
    const auto y = merge.forward(x, skip);
    EXPECT_EQ(y.sizes(), x.sizes());
    EXPECT_TRUE(torch::allclose(x, sum));
    EXPECT_TRUE(torch::allclose(y, withoutSkip));
    auto repeated = torch::cat({ sum, sum }, 1);
    EXPECT_TRUE(torch::allclose(y, torch::glu(merge.merge_conv->forward(repeated), 1)));
}

TEST(ScnetLayers, DualAxisStackFollowsItsLayerTable)
{
    torch::NoGradGuard noGrad;
    const auto x = torch::randn({ 2, 4, 3, 10 });
    EXPECT_TRUE(torch::equal(DualAxisRecurrentStack(4, 1, 0).forward(x), x));

    // With an odd layer count the last switch is not undone: the channels double to 8 and 10
    // frames become 10 / 2 + 1 = 6 bins.
    DualAxisRecurrentStack odd(4, 2, 1);
    EXPECT_EQ(odd.forward(x).sizes(), (Sizes { 2, 8, 3, 6 }));
    DualAxisRecurrentStack even(4, 2, 4);
    EXPECT_EQ(even.forward(x).sizes(), x.sizes());
    for (int64_t i = 0; i < 4; ++i)
    {
        auto* block = even.blocks[i]->as<DualAxisRecurrentBlock>();
        // Odd layers work on real and imaginary parts side by side, so both their widths are
        // doubled.
        EXPECT_EQ(block->feature_width, i % 2 ? 8 : 4);
        EXPECT_EQ(block->hidden_width, i % 2 ? 16 : 8);
        EXPECT_EQ(even.transforms[i]->as<FourierDomainTransform>()->inverse, i % 2 == 1);
    }
    EXPECT_THROW(even.blocks[0]->as<DualAxisRecurrentBlock>()->forward(torch::randn({ 4, 3, 10 })),
                 std::invalid_argument);
    EXPECT_THROW(even.blocks[0]->as<DualAxisRecurrentBlock>()->forward(torch::randn({ 1, 2, 4, 3, 10 })),
                 std::invalid_argument);
}

TEST(ScnetLayers, FourierSwitchAlongTimeIsUndoneByItsInverse)
{
    FourierDomainTransform into(8, false), back(8, true);
    const auto x = torch::randn({ 2, 4, 3, 10 });
    const auto z = into.forward(x);
    EXPECT_EQ(z.sizes(), (Sizes { 2, 8, 3, 6 }));
    // Channel c: the real part, channel 4 + c: the imaginary part of channel c, along time.
    const auto reference = torch::fft::rfft(x, c10::nullopt, 3);
    EXPECT_TRUE(torch::allclose(z.slice(1, 0, 4), torch::real(reference)));
    EXPECT_TRUE(torch::allclose(z.slice(1, 4), torch::imag(reference)));
    EXPECT_TRUE(torch::allclose(back.forward(z), x, 1e-5, 1e-5));
    // Nine frames give 5 bins, and the inverse returns 2 * (5 - 1) = 8. An odd frame count is
    // therefore not restored.
    EXPECT_EQ(back.forward(into.forward(torch::randn({ 1, 4, 3, 9 }))).size(3), 8);
}

TEST(ScnetLayers, RecurrentBlockScansBothAxesWithoutMixingBatchItems)
{
    torch::NoGradGuard noGrad;
    DualAxisRecurrentBlock block(4, 1);
    const auto a = torch::randn({ 1, 4, 3, 5 });
    const auto b = torch::randn({ 1, 4, 3, 5 });
    const auto both = block.forward(torch::cat({ a, b }));
    // Rows and frames are folded into the batch for each scan, so a wrong reshape would show here
    // as one item leaking into the other.
    EXPECT_TRUE(torch::allclose(both[0], block.forward(a)[0], 1e-5, 1e-5));
    EXPECT_TRUE(torch::allclose(both[1], block.forward(b)[0], 1e-5, 1e-5));
    // Changing one time frame changes other frames of the same row: the pass
    // along axis 3 sees the whole row.
    auto c = a.clone();
    // Alters all channels of row 0, frame 0; the checks then look at the far end of each axis,
    // frame 4 of that row and row 2 of that frame.
    c.index_put_({ 0, torch::indexing::Slice(), 0, 0 }, 5.0);
    const auto diff = (block.forward(c) - block.forward(a)).abs();
    EXPECT_GT(diff.index({ 0, torch::indexing::Slice(), 0, 4 }).max().item<float>(), 1e-6);
    EXPECT_GT(diff.index({ 0, torch::indexing::Slice(), 2, 0 }).max().item<float>(), 1e-6);
}
