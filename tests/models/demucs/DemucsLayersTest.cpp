/*
 * Tests the building blocks of the networks on small random tensors: encoder and decoder levels,
 * the wrapper that splits rows into bands, the frequency embedding, weight rescaling and the
 * transformer between the branches. Levels are fed directly, with rows before frames in four
 * dimensions and samples last in three, and a decoder takes the encoder's output both as input and
 * as skip. Seeds are fixed where outputs are compared against thresholds.
 */
#include "DemucsTestSupport.h"

#include <gtest/gtest.h>

#include "models/demucs/CrossDomainTransformer.h"
#include "models/demucs/DemucsLayers.h"
#include "models/demucs/FrequencyEmbedding.h"
#include "models/demucs/MultiBandWrapper.h"

#include <stdexcept>

using namespace pexora;
using demucs_test::maxDifference;

namespace
{
// Normalisation is on, in 2 groups, so the output channels of a layer built from these options
// must be even. padding = false is meant for a last frequency level, whose kernel spans all rows.
DemucsLayerOptions levelOptions(int64_t kernel, int64_t stride, bool frequency, bool padding = true)
{
    DemucsLayerOptions o;
    o.level_kernel_size = kernel;
    o.level_stride = stride;
    o.frequency = frequency;
    o.padding = padding;
    o.staged = true;
    o.layer_option_value = 2;
    return o;
}

using Shape = std::vector<int64_t>;
}

TEST(DemucsLayers, EachKindOfLevelGivesItsShapesAndTheDecoderGivesThemBack)
{
    torch::manual_seed(1);
    struct Case
    {
        const char* name;
        DemucsLayerOptions options;
        Shape input;
        Shape encoded;
    };
    // Padded levels round partial strides up: 33 samples at stride 4 give 9 steps, 3 samples give
    // 1, and 7 frames at stride 2 give 4. The unpadded level turns 8 rows under a kernel of 8 into
    // one.
    const Case cases[] = {
        { "frequency level", levelOptions(8, 4, true), { 2, 4, 32, 7 }, { 2, 6, 8, 7 } },
        { "frequency level, kernel shorter than the stride",
          levelOptions(2, 4, true),
          { 2, 4, 32, 7 },
          { 2, 6, 8, 7 } },
        { "last frequency level", levelOptions(8, 4, true, false), { 2, 4, 8, 7 }, { 2, 6, 1, 7 } },
        { "time-only level", levelOptions(4, 2, false), { 2, 4, 1, 7 }, { 2, 6, 1, 4 } },
        { "waveform, whole strides", levelOptions(8, 4, false), { 2, 4, 32 }, { 2, 6, 8 } },
        { "waveform, partial stride", levelOptions(8, 4, false), { 2, 4, 33 }, { 2, 6, 9 } },
        { "waveform, less than one stride", levelOptions(8, 4, false), { 2, 4, 3 }, { 2, 6, 1 } },
        { "waveform, kernel shorter than the stride", levelOptions(3, 4, false), { 2, 4, 33 }, { 2, 6, 9 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DemucsEncoderLayer encoder(4, 6, 1, 0, false, c.options);
        DemucsDecoderLayer decoder(6, 4, 2, false, false, 1, c.options);
        const auto x = torch::randn(c.input);
        const auto y = encoder.encode(x, c10::nullopt);
        EXPECT_EQ(y.sizes().vec(), c.encoded);
        // The length has to be passed in: 33 and 36 samples both encode to 9 steps, so the decoder
        // cannot tell them apart from y alone.
        const auto [out, pre] = decoder.decode(y, y, x.size(-1));
        EXPECT_EQ(out.sizes().vec(), c.input);
        EXPECT_EQ(pre.sizes().vec(), c.encoded);
        EXPECT_TRUE(torch::isfinite(out).all().item<bool>());
    }
}

TEST(DemucsLayers, OutputsFollowTheInputWhereTheyShould)
{
    torch::manual_seed(2);
    // Step j sees samples 4j - 2 to 4j + 5: the padding centres the windows,
    // it does not shift the signal.
    auto options = levelOptions(8, 4, false);
    options.staged = false; // normalisation would spread the change over every step
    DemucsEncoderLayer encoder(1, 4, 0, 0, false, options);
    auto x = torch::zeros({ 1, 1, 64 });
    const auto base = encoder.encode(x, c10::nullopt);
    // Sample 63 lies in the window of step 15 (58 to 65) but not in that of step 14 (54 to 61), so
    // only the last of the 16 steps may change.
    x[0][0][63] = 1.0;
    const auto moved = encoder.encode(x, c10::nullopt);
    // Summing over channels and dropping the batch leaves one flag per step.
    const auto changed = (moved - base).abs().sum(1).squeeze(0) > 1e-6;
    EXPECT_FALSE(changed.narrow(0, 0, 15).any().item<bool>()) << changed;
    EXPECT_TRUE(changed[15].item<bool>()) << changed;
}

TEST(DemucsLayers, InjectionMeetsTheOneRowSpectralLevel)
{
    torch::manual_seed(3);
    DemucsEncoderLayer encoder(4, 6, 0, 0, false, levelOptions(8, 4, true, false));
    const auto x = torch::randn({ 1, 4, 8, 5 });
    const auto plain = encoder.encode(x, c10::nullopt);
    // The spectral level yields one row of 6 channels by 5 frames, so a waveform tensor of 6
    // channels by 5 steps fits it frame by frame.
    const auto injected = encoder.encode(x, torch::randn({ 1, 6, 5 }));
    EXPECT_GT(maxDifference(plain, injected), 1e-3);
    try
    {
        // One step short: 4 steps cannot be paired with 5 frames, and the error must state both
        // counts.
        encoder.encode(x, torch::randn({ 1, 6, 4 }));
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("4 steps against 5 frames"), std::string::npos) << e.what();
    }
}

TEST(DemucsLayers, RefusesRowsTheDecoderCouldNotGiveBack)
{
    DemucsEncoderLayer encoder(4, 6, 0, 0, false, levelOptions(8, 4, true));
    // 30 rows are no multiple of the stride 4; a decoder gives back whole strides, 28 or 32 rows,
    // never 30.
    EXPECT_THROW(encoder.encode(torch::randn({ 1, 4, 30, 5 }), c10::nullopt), std::invalid_argument);
    EXPECT_THROW(DemucsEncoderLayer(4, 5, 0, 0, false, levelOptions(8, 4, true)), std::invalid_argument)
        << "5 channels in 2 normalisation groups";
}

TEST(MultiBandWrapper, GivesEachBandItsOwnLayer)
{
    torch::manual_seed(4);
    const auto options = levelOptions(8, 4, true);
    auto encoder = std::make_shared<DemucsEncoderLayer>(4, 6, 1, 0, false, options);
    MultiBandWrapper wrapped(encoder, 2);
    ASSERT_EQ(wrapped.layers->size(), 2u);
    // The wrapper keeps the given layer itself as band 0, so encoder can stand in for the lower
    // band in the comparisons below.
    EXPECT_EQ(wrapped.layers[0].get(), encoder.get());
    const auto x = torch::randn({ 1, 4, 32, 5 });
    const auto y = wrapped.encode(x, c10::nullopt);
    ASSERT_EQ(y.sizes().vec(), (Shape { 1, 6, 8, 5 }));
    auto& upper = *wrapped.layers[1]->as<DemucsLevelLayer>();
    // 32 rows split into two bands of 16, each encoded to 4 rows and joined again: output rows 0
    // to 3 come from input rows 0 to 15, rows 4 to 7 from 16 to 31.
    EXPECT_LT(maxDifference(y.narrow(2, 0, 4), encoder->encode(x.narrow(2, 0, 16), c10::nullopt)), 1e-6);
    EXPECT_LT(maxDifference(y.narrow(2, 4, 4), upper.encode(x.narrow(2, 16, 16), c10::nullopt)), 1e-6);
    EXPECT_GT(maxDifference(y.narrow(2, 4, 4), encoder->encode(x.narrow(2, 16, 16), c10::nullopt)), 1e-4)
        << "the upper band has weights of its own";

    MultiBandWrapper decoder(std::make_shared<DemucsDecoderLayer>(6, 4, 0, false, false, 1, options), 2);
    const auto [out, pre] = decoder.decode(y, y, 5);
    EXPECT_EQ(out.sizes().vec(), (Shape { 1, 4, 32, 5 }));
    EXPECT_EQ(pre.sizes().vec(), (Shape { 1, 6, 8, 5 }));

    // An unpadded level gives a single row for its whole input, and the wrapper refuses to split
    // such a level into bands.
    EXPECT_THROW(
        MultiBandWrapper(std::make_shared<DemucsEncoderLayer>(4, 6, 0, 0, false, levelOptions(8, 4, true, false)), 2),
        std::invalid_argument);
}

TEST(FrequencyEmbedding, ScalesItsRowsAndRescalingPullsSpreadsTowardTheReference)
{
    torch::manual_seed(5);
    FrequencyEmbedding embedding(16, 4, true, 10.0);
    const auto rows = torch::tensor({ 0, 3, 15 });
    EXPECT_EQ(embedding.forward(rows).sizes().vec(), (Shape { 3, 4 }));
    // The stored weight is a tenth of what forward returns, so code that reads the weight directly
    // must apply the factor 10 itself. Row 15 is the last of the 16.
    EXPECT_LT(maxDifference(embedding.forward(rows), embedding.embedding->weight.index_select(0, rows) * 10.0), 1e-6);

    torch::nn::Sequential net(torch::nn::Conv1d(3, 8, 5), torch::nn::Linear(4, 4));
    const auto before = net[0]->as<torch::nn::Conv1d>()->weight.std().item<double>();
    // Cloned, because rescaling in place would also change a tensor that shares the storage.
    const auto linear = net[1]->as<torch::nn::Linear>()->weight.clone();
    rescaleWeights(*net, 0.1);
    const auto after = net[0]->as<torch::nn::Conv1d>()->weight.std().item<double>();
    // Dividing by sqrt(std / reference) moves the spread to the geometric mean of the two: a
    // spread of 0.4 with reference 0.1 becomes sqrt(0.04) = 0.2, not 0.1.
    EXPECT_NEAR(after, std::sqrt(before * 0.1), 1e-6);
    EXPECT_TRUE(torch::equal(linear, net[1]->as<torch::nn::Linear>()->weight)) << "only convolutions";
}

TEST(CrossDomainTransformer, SelfLayersKeepTheBranchesApartCrossLayersJoinThem)
{
    torch::manual_seed(6);
    CrossDomainTransformerOptions o;
    o.width = 8;
    o.head_count = 2;
    o.layer_scale = false;
    // The branches differ in length, 3 * 5 = 15 spectral positions against 11 waveform steps; only
    // batch and width have to agree.
    const auto x = torch::randn({ 2, 8, 3, 5 });
    const auto w = torch::randn({ 2, 8, 11 });
    const auto w2 = torch::randn({ 2, 8, 11 });
    struct Case
    {
        int64_t layers;
        bool crossFirst;
        bool joined;
    };
    // Layers alternate, starting with self unless cross_first is set: one layer is self only, two
    // are self then cross, and one with cross_first is cross.
    for (const auto c : { Case { 1, false, false }, Case { 2, false, true }, Case { 1, true, true } })
    {
        o.layer_count = c.layers;
        o.cross_first = c.crossFirst;
        CrossDomainTransformer transformer(o);
        transformer.eval();
        const auto [xa, wa] = transformer.forward(x, w);
        EXPECT_EQ(xa.sizes(), x.sizes());
        EXPECT_EQ(wa.sizes(), w.sizes());
        // Only the waveform input changes, so a different spectral output can come from a cross
        // layer alone.
        const auto xb = transformer.forward(x, w2).first;
        EXPECT_EQ(maxDifference(xa, xb) > 1e-5, c.joined) << c.layers << " layers, cross first " << c.crossFirst;
    }
    // A width of 8 does not divide among 3 heads.
    o.head_count = 3;
    EXPECT_THROW(CrossDomainTransformer { o }, std::invalid_argument);
}
