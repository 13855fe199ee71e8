#include "DemucsTestSupport.h"

#include <gtest/gtest.h>

#include "models/demucs/DemucsSpectralSteps.h"
#include "models/demucs/MultichannelWiener.h"

using namespace pexora;

namespace
{
using demucs_test::maxDifference;

// The filter run on all frames of every item at once, as the reference for the chunking.
torch::Tensor unchunked(const torch::Tensor& magnitudes, const torch::Tensor& mixture, int64_t iterations,
                        bool residual)
{
    std::vector<torch::Tensor> items;
    for (int64_t b = 0; b < magnitudes.size(0); ++b)
    {
        const auto out = multichannelWiener(magnitudes[b].permute({ 3, 2, 1, 0 }),
                                            torch::view_as_real(mixture[b].permute({ 2, 1, 0 })), iterations, residual);
        items.push_back(torch::view_as_complex(out.transpose(-1, -2).contiguous()).permute({ 3, 2, 1, 0 }));
    }
    return torch::stack(items, 0).narrow(1, 0, magnitudes.size(1));
}
}

TEST(MultichannelWiener, ZeroIterationsGivePowerSharesAndSourcesSumToTheMixture)
{
    torch::manual_seed(5);
    const auto v = torch::rand({ 4, 3, 2, 2 });
    const auto x = torch::randn({ 4, 3, 2, 2 });
    const auto y = multichannelWiener(v, x, 0, false);
    ASSERT_EQ(y.sizes(), (std::vector<int64_t> { 4, 3, 2, 2, 2 }));
    const auto share = v.square() / v.square().sum(-1, true);
    EXPECT_LT(maxDifference(y, share.unsqueeze(3) * x.unsqueeze(-1)), 1e-5);
    for (int64_t iterations : { 0, 2 })
    {
        const auto sum = multichannelWiener(v, x, iterations, false).sum(-1);
        EXPECT_LT(maxDifference(sum, x), 1e-4) << iterations;
    }
    // The residual source is what the others leave of the mixture.
    const auto withResidual = multichannelWiener(v * 0.5, x, 0, true);
    ASSERT_EQ(withResidual.size(-1), 3);
    EXPECT_LT(maxDifference(withResidual.sum(-1), x), 1e-5);
}

TEST(MultichannelWiener, IterationsSeparateSourcesWithDistinctSpatialImages)
{
    // Two sources, one only in the left channel and one only in the right;
    // the first magnitude guess is poor, the iterations learn where each sits.
    torch::manual_seed(6);
    const auto frames = 50, bins = 2;
    const auto a = torch::randn({ frames, bins, 2 });
    const auto b = torch::randn({ frames, bins, 2 });
    auto mixture = torch::zeros({ frames, bins, 2, 2 });
    mixture.select(2, 0).copy_(a);
    mixture.select(2, 1).copy_(b);
    const auto guess = torch::stack({ torch::ones({ frames, bins, 2 }), torch::ones({ frames, bins, 2 }) }, -1);
    auto v = guess.clone();
    v.select(-1, 0).select(2, 0).mul_(2);
    v.select(-1, 1).select(2, 1).mul_(2);
    const auto error = [&](int64_t iterations) {
        const auto y = multichannelWiener(v, mixture, iterations, false);
        return (y.select(-1, 0).select(2, 1)).abs().mean().item<double>(); // source 0 leaking right
    };
    EXPECT_LT(error(3), 0.5 * error(0));
}

TEST(DemucsWienerStep, ChunksMatchOneCallAndKeepTheElementType)
{
    torch::manual_seed(7);
    DemucsSpectralSteps s;
    s.complex_parts_as_channels = false;
    struct Case
    {
        int64_t frames;
        bool residual;
        int64_t iterations;
    };
    const auto W = demucsWienerChunkFrames;
    // Fewer frames than a chunk, a partial last chunk, and the residual source.
    for (const auto c : { Case { 5, false, 1 }, Case { W + 7, false, 1 }, Case { W + 7, true, 0 } })
    {
        s.wiener_residual_flag = c.residual;
        const auto magnitudes = torch::rand({ 2, 3, 2, 2, c.frames });
        const auto mixture = torch::randn({ 2, 2, 2, c.frames }, torch::kComplexFloat);
        const auto out = s._wiener(magnitudes, mixture, c.iterations);
        ASSERT_EQ(out.sizes(), (std::vector<int64_t> { 2, 3, 2, 2, c.frames }));
        EXPECT_EQ(out.scalar_type(), torch::kComplexFloat);
        // Every chunk of W frames (the last one shorter) is filtered on its own.
        for (int64_t p = 0; p < c.frames; p += W)
        {
            const auto n = std::min(W, c.frames - p);
            const auto reference =
                unchunked(magnitudes.narrow(-1, p, n), mixture.narrow(-1, p, n), c.iterations, c.residual);
            EXPECT_LT(maxDifference(out.narrow(-1, p, n), reference), 1e-5) << c.frames << " at " << p;
        }
        if (c.frames > W && c.iterations > 0)
        {
            // Iterations pool statistics over a chunk: one call over all frames differs.
            EXPECT_GT(maxDifference(out, unchunked(magnitudes, mixture, c.iterations, c.residual)), 1e-4);
        }
    }
    EXPECT_EQ(
        s._wiener(torch::rand({ 1, 2, 1, 2, 3 }), torch::randn({ 1, 1, 2, 3 }, torch::kComplexDouble), 0).scalar_type(),
        torch::kComplexDouble);
}
