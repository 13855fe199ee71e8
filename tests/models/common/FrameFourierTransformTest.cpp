/*
 * Compares the frame transform with the tensor library's own FFT, forward and inverse, over a
 * range of sizes and frame counts. Random frames or spectra go through both, and the results must
 * agree to within float rounding. The comparisons are skipped where the CPU lacks the needed
 * instructions, while the size checks run everywhere.
 */
#include "models/common/FrameFourierTransform.h"

#include <ATen/ops/_fft_c2r.h>
#include <torch/torch.h>

#include <gtest/gtest.h>

using namespace pexora;

namespace
{
// Off by float rounding: near the largest value of the library's result.
void expectNear(const torch::Tensor& got, const torch::Tensor& wanted, const std::string& what)
{
    // The bound scales with the largest expected magnitude, not with each element, because
    // rounding error in an FFT spreads from large bins into small ones. A peak of 100 allows 2e-4
    // everywhere.
    const auto error = (got - wanted).abs().max().item<double>();
    EXPECT_LE(error, 2e-6 * wanted.abs().max().item<double>()) << what << ": off by " << error;
}
}

// Every power-of-two size and a count of frames that fills no whole group of eight.
TEST(FrameFourierTransform, ForwardIsTheLibrarysOneSidedTransform)
{
    if (!FrameFourierTransform::usable(16))
        GTEST_SKIP() << "no AVX2 with FMA";
    torch::manual_seed(2);
    for (const int64_t n : { 16, 32, 64, 128, 512, 2048, 4096 })
        for (const int64_t count : { 1, 7, 8, 13 })
        {
            const auto frames = torch::randn({ count, n });
            const FrameFourierTransform transform(n);
            // Filled with sevens so that a bin left unwritten shows up as an error; for n = 16
            // each frame has 9 complex bins.
            auto spectra =
                torch::full({ count, transform.bins() }, c10::complex<float>(7.0F, 7.0F), torch::kComplexFloat);
            transform.forward(frames.data_ptr<float>(), count, reinterpret_cast<float*>(spectra.data_ptr()));
            expectNear(torch::view_as_real(spectra), torch::view_as_real(torch::fft::rfft(frames, n, -1)),
                       std::to_string(n) + " x " + std::to_string(count));
        }
}

TEST(FrameFourierTransform, InverseIsTheLibrarysUnnormalisedInverse)
{
    if (!FrameFourierTransform::usable(16))
        GTEST_SKIP() << "no AVX2 with FMA";
    torch::manual_seed(3);
    for (const int64_t n : { 16, 32, 64, 128, 512, 2048, 4096 })
        for (const int64_t count : { 1, 7, 8, 13 })
        {
            // The first and last bins' imaginary parts too: both ignore them.
            const auto spectra = torch::randn({ count, n / 2 + 1 }, torch::kComplexFloat);
            const FrameFourierTransform transform(n);
            auto frames = torch::full({ count, n }, 7.0F);
            transform.inverse(reinterpret_cast<const float*>(spectra.data_ptr()), count, frames.data_ptr<float>());
            // Without normalisation, a forward transform followed by this inverse returns the
            // input multiplied by n.
            expectNear(frames, at::_fft_c2r(spectra, { 1 }, /*normalization none*/ 0, n),
                       std::to_string(n) + " x " + std::to_string(count));
        }
}

TEST(FrameFourierTransform, TakesPowersOfTwoFromSixteen)
{
    // Size 8 is a power of two but too small, and 48 is large enough but not a power of two.
    EXPECT_FALSE(FrameFourierTransform::usable(8));
    EXPECT_FALSE(FrameFourierTransform::usable(48));
    EXPECT_THROW(FrameFourierTransform(24), std::invalid_argument);
    EXPECT_THROW(FrameFourierTransform(8), std::invalid_argument);
}
