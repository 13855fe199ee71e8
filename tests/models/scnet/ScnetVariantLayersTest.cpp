#include <gtest/gtest.h>
#include <torch/torch.h>

#include "models/scnet/variant/DualPathSequenceStack.h"
#include "models/scnet/variant/RealFftLayer.h"
#include "models/scnet/variant/ShapeUtilities.h"
#include "models/scnet/variant/SparseUpsampleDecoder.h"
#include "models/scnet/variant/SubbandSplitEncoderLayer.h"

using namespace pexora;

namespace
{
using Sizes = std::vector<int64_t>;
using Rows = std::vector<Interval<int64_t>>;
}

TEST(ScnetShapeUtilities, IntervalsAndConvolutionLengths)
{
    EXPECT_TRUE(create_intervals(std::vector<int64_t> {}).empty());
    EXPECT_EQ(create_intervals(std::vector<int64_t> { 3, 5, 2 }), (Rows { { 0, 3 }, { 3, 8 }, { 8, 10 } }));
    const auto ratios = create_intervals(std::vector<double> { 0.7, 0.2, 0.1 });
    EXPECT_EQ(ratios[1].second, 0.8999999999999999);
    EXPECT_EQ(ratios[2].second, 0.9999999999999999);
    EXPECT_EQ(ratios[2].first, ratios[1].second);

    EXPECT_EQ(get_conv_output_shape(10, 3, 1, 1, 2), 5);
    EXPECT_EQ(get_conv_output_shape(1, 5, 0, 1, 3), 0);
    EXPECT_EQ(get_conv_output_shape(1, 5, 0, 1, 2), -1);
    EXPECT_THROW(get_conv_output_shape(10, 1, 0, 1, 0), std::domain_error);
    EXPECT_EQ(get_convtranspose_output_padding(4, 16, 4, 0, 1, 4), 0);
    EXPECT_EQ(get_convtranspose_output_padding(5, 16, 4, 0, 1, 4), -4);
    EXPECT_EQ(get_conv_output_shape(513, 1, 0, 1, 4), 129);
    EXPECT_EQ(get_convtranspose_output_padding(129, 513, 1, 0, 1, 4), 0);
}

TEST(ScnetShapeUtilities, LevelShapesAndTheirSummary)
{
    EXPECT_TRUE(compute_sd_layer_shapes(10, { 0.5, 0.5 }, { 1, 2 }, 0).level_band_lengths.empty());
    auto shapes = compute_sd_layer_shapes(10, { 0.5, 0.5 }, { 1, 2 }, 2);
    EXPECT_EQ(shapes.level_band_lengths, (std::vector<Sizes> { { 5, 5 }, { 4, 4 } }));
    EXPECT_EQ(shapes.level_band_intervals, (std::vector<Rows> { { { 0, 5 }, { 5, 8 } }, { { 0, 4 }, { 4, 6 } } }));
    shapes = compute_sd_layer_shapes(100, { 0.25, 0.75 }, { 1, 4 }, 2);
    EXPECT_EQ(shapes.level_band_lengths, (std::vector<Sizes> { { 25, 75 }, { 11, 33 } }));
    EXPECT_EQ(shapes.level_band_intervals,
              (std::vector<Rows> { { { 0, 25 }, { 25, 44 } }, { { 0, 11 }, { 11, 20 } } }));
    // Band lengths truncate: 0.7, 0.2, 0.1 cover only 9 of 10 rows.
    EXPECT_EQ(compute_sd_layer_shapes(10, { 0.3, 0.3, 0.4 }, { 1, 1, 1 }, 1).level_band_lengths[0],
              (Sizes { 3, 3, 4 }));
    EXPECT_EQ(compute_sd_layer_shapes(10, { 0.7, 0.2, 0.1 }, { 1, 1, 1 }, 1).level_band_lengths[0],
              (Sizes { 7, 2, 0 }));
    // A shorter stride list thins only the first bands.
    shapes = compute_sd_layer_shapes(10, { 0.5, 0.5 }, { 1 }, 1);
    EXPECT_EQ(shapes.level_band_lengths[0], (Sizes { 5, 5 }));
    EXPECT_EQ(shapes.level_band_intervals[0], (Rows { { 0, 5 } }));

    EXPECT_EQ(compute_gcr({ { 5, 5 }, { 4, 4 } }), 0.19999999999999996);
    EXPECT_EQ(compute_gcr({ { 5, 5 } }), 0.0);
}

TEST(ScnetShapeUtilities, RatiosMustSumToOneLeftToRight)
{
    EXPECT_TRUE(ratiosSumToOne({ 0.1, 0.2, 0.7 }));
    EXPECT_FALSE(ratiosSumToOne({ 0.7, 0.2, 0.1 }));
    EXPECT_FALSE(ratiosSumToOne(std::vector<double>(10, 0.1)));
    EXPECT_TRUE(ratiosSumToOne({ 1.0 }));
    EXPECT_THROW(SubbandSplitEncoderLayer(2, 4, { 0.7, 0.2, 0.1 }, { 1, 1, 1 }, { 0, 0, 0 }), std::invalid_argument);
}

TEST(ScnetVariantEncoder, BranchesCutByTruncatedRowsAndThinByStride)
{
    torch::NoGradGuard noGrad;
    EXPECT_EQ(bandRows({ 0.33, 0.67 }, 10), (Interval<int64_t> { 3, 6 }));
    SubbandEncoderBranch branch({ 0.25, 0.5 }, 2, 4, 4, 0, { 3, 3, 1 });
    EXPECT_EQ(branch.forward(torch::randn({ 1, 100, 5, 2 })).sizes(), (Sizes { 1, 7, 5, 4 }));
    FrequencyStrideConv thin(2, 3, 4);
    EXPECT_EQ(thin.forward(torch::randn({ 1, 2, 10, 5 })).sizes(), (Sizes { 1, 3, 3, 5 }));
    EXPECT_EQ(thin.forward(torch::randn({ 1, 2, 1, 5 })).sizes(), (Sizes { 1, 3, 1, 5 }));

    // The 101-row example: bands (0, 0.5) and (0.5, 1), strides 1 and 2.
    SubbandSplitEncoderLayer layer(2, 4, { 0.5, 0.5 }, { 1, 2 }, { 1, 2 });
    const auto x = torch::randn({ 2, 101, 5, 2 });
    const auto [mixed, joined] = layer.forward(x);
    EXPECT_EQ(joined.sizes(), (Sizes { 2, 76, 5, 4 }));
    EXPECT_EQ(mixed.sizes(), joined.sizes());
    EXPECT_TRUE(torch::allclose(joined.slice(1, 50), layer.branches[1]->as<SubbandEncoderBranch>()->forward(x)));
    // Rows 50 .. 100 go to branch 1: changing row 49 leaves its output alone.
    auto changed = x.clone();
    changed.index_put_({ torch::indexing::Slice(), 49 }, 3.0);
    EXPECT_TRUE(torch::equal(layer.forward(changed).second.slice(1, 50), joined.slice(1, 50)));
    EXPECT_FALSE(torch::equal(layer.forward(changed).second.slice(1, 0, 50), joined.slice(1, 0, 50)));
}

TEST(ScnetVariantEncoder, TimeBlockIsATrueResidual)
{
    torch::NoGradGuard noGrad;
    TimeConvResidualBlock block(4, 2, { 3, 3, 1 });
    EXPECT_EQ(block.forward(torch::randn({ 3, 7, 4 })).sizes(), (Sizes { 3, 7, 4 }));
    auto& last = *block.layers[6]->as<torch::nn::Conv1d>();
    last.weight.zero_();
    last.bias.zero_();
    const auto x = torch::randn({ 3, 7, 4 });
    EXPECT_TRUE(torch::equal(block.forward(x), x));
}

TEST(ScnetVariantDualPath, RealFftInterleavesRealAndImaginaryParts)
{
    RealFftLayer forward(false), inverse(true);
    EXPECT_EQ(forward.extra_repr().substr(forward.extra_repr().size() - 5), "False");
    EXPECT_EQ(inverse.extra_repr().substr(inverse.extra_repr().size() - 4), "True");
    for (int64_t t : { 10, 9 })
    {
        const auto x = torch::randn({ 2, 3, t, 4 });
        const auto z = forward.forward(x, 0);
        EXPECT_EQ(z.sizes(), (Sizes { 2, 3, t / 2 + 1, 8 }));
        EXPECT_TRUE(torch::equal(z, forward.forward(x, 99)));
        const auto reference = torch::fft::rfft(x.select(3, 1), c10::nullopt, 2);
        EXPECT_TRUE(torch::allclose(z.select(3, 2), torch::real(reference), 1e-5, 1e-5));
        EXPECT_TRUE(torch::allclose(z.select(3, 3), torch::imag(reference), 1e-5, 1e-5));
        EXPECT_EQ(z.select(2, 0).slice(2, 1, 8, 2).abs().max().item<float>(), 0.f);
        EXPECT_TRUE(torch::allclose(inverse.forward(z, t), x, 1e-5, 1e-5));
        EXPECT_EQ(inverse.forward(z, 13).size(2), 13);
        EXPECT_EQ(inverse.forward(z, 3).size(2), 3);
    }
    const auto doubles = torch::randn({ 1, 2, 6, 2 }, torch::kFloat64);
    EXPECT_EQ(forward.forward(doubles, 0).scalar_type(), torch::kFloat64);
    EXPECT_THROW(forward.forward(torch::randn({ 2, 6, 2 }), 0), std::invalid_argument);
    EXPECT_THROW(inverse.forward(torch::randn({ 1, 2, 6, 3 }), 10), std::invalid_argument);
}

TEST(ScnetVariantDualPath, RecurrentBlockShapesAndSequenceIndependence)
{
    torch::NoGradGuard noGrad;
    EXPECT_EQ(RecurrentProjectionBlock(16, 64).projection->weight.size(1), 128);
    EXPECT_EQ(RecurrentProjectionBlock(16, 64, false).projection->weight.size(1), 64);
    RecurrentProjectionBlock block(4, 6);
    const auto x = torch::randn({ 3, 5, 4 });
    const auto y = block.forward(x);
    EXPECT_EQ(y.sizes(), x.sizes());
    EXPECT_TRUE(torch::allclose(block.forward(x.flip(0)), y.flip(0), 1e-5, 1e-5));
    EXPECT_EQ(block.forward(torch::randn({ 1, 1, 4 })).sizes(), (Sizes { 1, 1, 4 }));
}

namespace
{
// An outside sequence layer stand-in that records its options and returns zeros.
struct ZeroLayer : torch::nn::Module
{
    explicit ZeroLayer(const ExternalSequenceOptions& o) : options(o) {}
    ExternalSequenceOptions options;
};

ExternalSequenceLayerClass zeroLayerClass()
{
    return { [](const ExternalSequenceOptions& o) { return std::make_shared<ZeroLayer>(o); },
             [](torch::nn::Module&, const torch::Tensor& x) { return torch::zeros_like(x); } };
}
}

TEST(ScnetVariantDualPath, StackFollowsItsLayerTable)
{
    torch::NoGradGuard noGrad;
    const auto x = torch::randn({ 2, 8, 10, 16 });
    EXPECT_TRUE(torch::equal(DualPathSequenceStack({ 0, 16, 32 }).forward(x), x));
    EXPECT_EQ(DualPathSequenceStack({ 1, 16, 32 }).forward(x).sizes(), (Sizes { 2, 8, 6, 32 }));

    DualPathSequenceStack two({ 2, 16, 32 });
    auto* first = (*two.dual_path_layers[0]->as<torch::nn::ModuleList>())[0]->as<RecurrentProjectionBlock>();
    auto* second = (*two.dual_path_layers[1]->as<torch::nn::ModuleList>())[1]->as<RecurrentProjectionBlock>();
    EXPECT_EQ(first->projection->weight.sizes(), (Sizes { 16, 64 }));
    EXPECT_EQ(second->projection->weight.sizes(), (Sizes { 32, 128 }));
    for (int64_t t : { 10, 9, 1 })
        EXPECT_EQ(two.forward(torch::randn({ 1, 3, t, 16 })).sizes(), (Sizes { 1, 3, t, 16 }));
    EXPECT_EQ(two.forward(torch::randn({ 1, 1, 4, 16 })).sizes(), (Sizes { 1, 1, 4, 16 }));

    DualPathSequenceStack four({ 4, 2, 2 });
    for (int64_t k = 0; k < 4; ++k)
    {
        auto& layer = *four.dual_path_layers[k]->as<torch::nn::ModuleList>();
        EXPECT_EQ(layer.size(), 3u);
        EXPECT_EQ(layer[2]->as<RealFftLayer>()->inverse, k % 2 == 1);
        EXPECT_FALSE(torch::equal(layer[0]->as<RecurrentProjectionBlock>()->projection->weight,
                                  layer[1]->as<RecurrentProjectionBlock>()->projection->weight));
    }
}

TEST(ScnetVariantDualPath, ExternalBlocksAreRefusedUnlessALayerIsSupplied)
{
    DualPathStackOptions o { 2, 4, 8, true, 5, 6, 7, std::nullopt };
    try
    {
        DualPathSequenceStack refused(o);
        FAIL() << "use_external_block was accepted without an outside layer";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("use_external_block"), std::string::npos);
    }

    o.external_layer = zeroLayerClass();
    DualPathSequenceStack stack(o);
    for (int64_t k = 0; k < 2; ++k)
    {
        auto* block = (*stack.dual_path_layers[k]->as<torch::nn::ModuleList>())[0]->as<ExternalSequenceBlock>();
        ASSERT_NE(block, nullptr);
        const auto& options = dynamic_cast<ZeroLayer&>(*block->sequence_layer).options;
        EXPECT_EQ(options.feature_dim, k ? 8 : 4);
        EXPECT_EQ(options.external_option_1, 5);
        EXPECT_EQ(options.external_option_2, 6);
        EXPECT_EQ(options.external_option_3, k ? 14 : 7);
        EXPECT_EQ(block->norm->gain.size(0), k ? 8 : 4);
    }
    // Zero outside layers: each block returns its input, so the stack is
    // the forward and inverse transform, the identity.
    torch::NoGradGuard noGrad;
    const auto x = torch::randn({ 1, 3, 6, 4 });
    EXPECT_TRUE(torch::allclose(stack.forward(x), x, 1e-5, 1e-5));
}

TEST(ScnetVariantDecoder, BandsReachTheirTargetLengths)
{
    torch::NoGradGuard noGrad;
    // Width 3, stride 4, target (3 - 1) x 4 + 1 + 2 = 11: input row i on row 4i.
    BandUpsampleBlock block(1, 1, 4, 11, { 2, 5 });
    auto& conv = *block.upsample->conv;
    conv.weight.fill_(1);
    conv.bias.fill_(0);
    const auto x = torch::arange(1, 8, torch::kFloat).view({ 1, 7, 1, 1 });
    const auto y = block.forward(x).flatten();
    EXPECT_TRUE(torch::equal(y, torch::tensor({ 3.f, 0.f, 0.f, 0.f, 4.f, 0.f, 0.f, 0.f, 5.f, 0.f, 0.f })));
    EXPECT_EQ((*BandUpsampleBlock(2, 2, 1, 5, { 0, 5 }).upsample->conv->options.output_padding())[0], 0);

    SparseUpsampleDecoder decoder(4, 6, { 1, 4 }, { 25, 75 }, { { 0, 25 }, { 25, 44 } });
    const auto features = torch::randn({ 2, 44, 3, 4 });
    EXPECT_EQ(decoder.forward(features, torch::randn({ 2, 44, 3, 4 })).sizes(), (Sizes { 2, 100, 3, 6 }));
    SkipFusionLayer fusion(4);
    EXPECT_EQ(fusion.forward(features, features).sizes(), features.sizes());
}
