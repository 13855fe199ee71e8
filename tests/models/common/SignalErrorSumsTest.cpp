// The loss's per-row sums in one pass, whole or shared out in pieces of rows,
// give the values and gradients of the tensor library's chains of operations.
#include <gtest/gtest.h>

#include "models/common/SharedWork.h"
#include "models/common/SignalErrorSums.h"

using namespace pexora;

// Runs the sums with and without gradient recording, then builds the same four sums from library
// operations and compares values and gradients.
TEST(SignalErrorSums, GiveTheLibrarysSumsAndTheirGradientsWholeOrInPieces)
{
    struct Case
    {
        std::vector<int64_t> shape;
        int pieces;
    };
    // Rows of a block and a bit (not whole lanes); a few rows over more pieces
    // than some of them; one row.
    for (const auto& c : { Case { { 2, 3, 2, 1500 }, 1 }, Case { { 2, 3, 2, 1500 }, 4 }, Case { { 5, 37 }, 3 },
                           Case { { 1, 2049 }, 2 } })
    {
        SCOPED_TRACE(testing::Message() << c.shape.back() << " samples, " << c.pieces << " pieces");
        torch::manual_seed(11);
        const auto estimates = torch::randn(c.shape, torch::requires_grad());
        auto references = torch::randn(c.shape);
        // Equal samples, where the modulus has no gradient.
        references.view({ -1 }).narrow(0, 0, 7).copy_(estimates.detach().view({ -1 }).narrow(0, 0, 7));
        // The leading dimensions collapse into rows: {2, 3, 2, 1500} gives 12 rows, and {1, 2049}
        // gives a single row for two pieces.
        const auto rows = estimates.numel() / c.shape.back();
        // Random weights give each sum its own share of the gradient, so an error in one sum or a
        // mix-up between two cannot cancel out, as it might under a plain total.
        const auto weights = torch::randn({ rows, signalErrorSumCount });

        torch::Tensor sums;
        {
            const SharedWorkScope sharing(c.pieces, c.pieces - 1);
            sums = signalErrorSums(estimates, references);
            ASSERT_TRUE(sums.requires_grad());
            (sums * weights).sum().backward();
        }
        // The clone must come before zero_, which clears the same storage in place; without the
        // clearing, the second backward pass would add to the first gradient.
        const auto gradient = estimates.grad().clone();
        estimates.grad().zero_();
        torch::Tensor unrecorded;
        {
            torch::NoGradGuard noGrad;
            const SharedWorkScope sharing(c.pieces, c.pieces - 1);
            unrecorded = signalErrorSums(estimates, references);
        }

        const auto difference = estimates - references;
        // Stacking on the last axis fixes the column order: absolute error, squared error,
        // estimate energy, reference energy.
        const auto plain = torch::stack({ difference.abs().sum(-1), difference.pow(2).sum(-1), estimates.pow(2).sum(-1),
                                          references.pow(2).sum(-1) },
                                        -1)
                               .reshape({ rows, signalErrorSumCount });
        ASSERT_EQ(sums.sizes(), plain.sizes());
        EXPECT_TRUE(torch::allclose(sums, plain, 1e-5, 1e-4)) << (sums - plain).abs().max().item<float>();
        EXPECT_TRUE(torch::allclose(unrecorded, plain, 1e-5, 1e-4)) << (unrecorded - plain).abs().max().item<float>();
        (plain * weights).sum().backward();
        // For weights w0 to w3, a sample with estimate e and difference d has gradient w0 *
        // sign(d) + 2 * w1 * d + 2 * w2 * e. At the seven equal samples the first two terms are
        // zero.
        EXPECT_TRUE(torch::allclose(gradient, estimates.grad(), 1e-5, 1e-6))
            << (gradient - estimates.grad()).abs().max().item<float>();
    }
}

// The references ask for a gradient here, yet theirs must stay undefined rather than become a
// tensor of zeros.
TEST(SignalErrorSums, GiveTheReferencesNoGradient)
{
    const auto estimates = torch::randn({ 2, 100 }, torch::requires_grad());
    const auto references = torch::randn({ 2, 100 }, torch::requires_grad());
    signalErrorSums(estimates, references).sum().backward();
    EXPECT_TRUE(estimates.grad().defined());
    EXPECT_FALSE(references.grad().defined());
}

TEST(SignalErrorSums, RefuseSignalsOfDifferentShapes)
{
    EXPECT_THROW(signalErrorSums(torch::zeros({ 2, 100 }), torch::zeros({ 2, 99 })), std::invalid_argument);
}
