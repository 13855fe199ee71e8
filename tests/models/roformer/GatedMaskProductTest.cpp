// The stem masks' own gating pass at inference (gated linear units of the
// product pairs times the mixture's bins) against the library's gated linear
// unit and complex product, with the pairs in float32 or bfloat16 and the
// bias added in the pass or already in the pairs.
#include <gtest/gtest.h>

#include <torch/torch.h>

#include "models/roformer/GatedMaskProduct.h"

using namespace pexora;

namespace
{
struct GatedCase
{
    int64_t bands, frames, stems, channels, bandBins;
};

class GatedMaskProductShapes : public ::testing::TestWithParam<GatedCase>
{
};

// The library's masking of one run: pairs (bands, frames, stems, 2 size),
// mixture (C, frames, bins) complex -> (stems, C, frames, bins) complex for
// the run's bins, zero elsewhere.
torch::Tensor libraryMasking(const torch::Tensor& pairs, const torch::Tensor& mixture, const GatedCase& c,
                             int64_t firstBin)
{
    const auto gates = at::glu(pairs, -1); // bands, frames, stems, size
    const auto mask = torch::view_as_complex(
        gates.reshape({ c.bands, c.frames, c.stems, c.bandBins, c.channels, 2 }).contiguous()); // k t n f c
    const auto runBins = mixture.narrow(2, firstBin, c.bands * c.bandBins)
                             .reshape({ c.channels, c.frames, c.bands, c.bandBins }); // c t k f
    const auto product = mask.permute({ 2, 4, 1, 0, 3 }) * runBins.unsqueeze(0);      // n c t k f
    auto expected = torch::zeros({ c.stems, c.channels, c.frames, mixture.size(2) }, mixture.options());
    expected.narrow(3, firstBin, c.bands * c.bandBins)
        .copy_(product.reshape({ c.stems, c.channels, c.frames, c.bands * c.bandBins }));
    return expected;
}

// Pair values in float32 and bfloat16, with and without a separate bias:
// band sizes whole vectors and not, one and two channels, one and several
// bands, frames and stems.
TEST_P(GatedMaskProductShapes, MatchTheLibrarysGatesTimesTheMixture)
{
    const auto c = GetParam();
    if (!gatedMaskProductRuns(c.channels))
        GTEST_SKIP() << "this CPU takes the library's path";
    torch::manual_seed(5);
    const auto size = 2 * c.bandBins * c.channels;
    const int64_t firstBin = 3;
    const auto bins = firstBin + c.bands * c.bandBins + 2;
    const auto raw = torch::randn({ c.bands, c.frames, c.stems, 2 * size }) * 2;
    const auto bias = torch::randn({ c.bands, c.stems, 2 * size });
    const auto mixture = torch::randn({ c.channels, c.frames, bins }, torch::kComplexFloat);
    for (const bool bfloat16 : { false, true })
        for (const bool separateBias : { false, true })
        {
            SCOPED_TRACE(testing::Message() << "bfloat16 " << bfloat16 << ", separate bias " << separateBias);
            const auto stored = bfloat16 ? raw.to(torch::kBFloat16).contiguous() : raw.contiguous();
            const auto pairs = stored.to(torch::kFloat32) + (separateBias ? bias.unsqueeze(1) : torch::zeros({ 1 }));
            auto out = torch::zeros({ c.stems, c.channels, c.frames, bins }, torch::kComplexFloat);
            GatedMaskRun run { bfloat16 ? nullptr : stored.data_ptr<float>(),
                               reinterpret_cast<const float*>(mixture.data_ptr()),
                               reinterpret_cast<float*>(out.data_ptr()),
                               c.bands,
                               c.frames,
                               c.stems,
                               c.channels,
                               c.bandBins,
                               firstBin,
                               mixture.stride(0),
                               mixture.stride(1),
                               out.stride(0),
                               out.stride(1),
                               out.stride(2) };
            if (bfloat16)
                run.bfloat16Pairs = reinterpret_cast<const std::uint16_t*>(stored.data_ptr());
            if (separateBias)
                run.bias = bias.data_ptr<float>();
            gatedMaskProduct(run);
            const auto expected = libraryMasking(pairs, mixture, c, firstBin);
            EXPECT_TRUE(torch::allclose(out, expected, 1e-5, 1e-6)) << (out - expected).abs().max().item<float>();
        }
}

INSTANTIATE_TEST_SUITE_P(Table, GatedMaskProductShapes,
                         ::testing::Values(GatedCase { 1, 1, 1, 1, 1 }, GatedCase { 2, 3, 2, 2, 4 },
                                           GatedCase { 3, 5, 3, 2, 5 }, GatedCase { 1, 7, 7, 2, 32 },
                                           GatedCase { 2, 4, 2, 1, 9 }, GatedCase { 1, 2, 3, 1, 16 }));
}
