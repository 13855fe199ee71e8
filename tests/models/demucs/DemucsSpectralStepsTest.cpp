#include "DemucsTestSupport.h"

#include <gtest/gtest.h>

#include "models/demucs/DemucsSpectralSteps.h"
#include "models/demucs/DemucsSpectrogram.h"

#include <stdexcept>

using namespace pexora;

namespace
{
DemucsSpectralSteps steps(int64_t fft)
{
    DemucsSpectralSteps s;
    s.fft_size = fft;
    s.hop_size = fft / demucsHopDivisor;
    return s;
}

using demucs_test::maxDifference;
}

TEST(DemucsPadding, ReflectsWhatExistsAndFillsZerosBeyond)
{
    const auto x = torch::tensor({ 1.0f, 2.0f, 3.0f }).view({ 1, 3 });
    const auto y = padReflectThenZeros(x, 4, 1);
    const auto expected = torch::tensor({ 0.0f, 0.0f, 3.0f, 2.0f, 1.0f, 2.0f, 3.0f, 2.0f }).view({ 1, 8 });
    EXPECT_TRUE(torch::equal(y, expected)) << y;
    // A single sample has nothing to reflect.
    EXPECT_TRUE(torch::equal(padReflectThenZeros(torch::ones({ 2, 1 }), 2, 1),
                             torch::tensor({ 0.0f, 0.0f, 1.0f, 0.0f }).view({ 1, 4 }).expand({ 2, 4 })));
}

// Two tones per channel, far below the highest bin (which the steps drop).
torch::Tensor tones(int64_t batch, int64_t channels, int64_t length)
{
    const auto t = torch::arange(length).to(torch::kFloat);
    const auto phase = torch::rand({ batch, channels, 1 }) * 6.28;
    return torch::sin(0.3 * t + phase) + 0.5 * torch::cos(0.71 * t - 2 * phase);
}

TEST(DemucsSpectralSteps, FramesCoverEveryHopStartedAndInverseRestoresTheSignal)
{
    torch::manual_seed(3);
    const auto s = steps(64); // hop 16
    struct Case
    {
        int64_t length;
        int64_t frames;
    };
    // A whole number of hops, a partial hop, less than one hop.
    for (const auto c : { Case { 320, 20 }, Case { 325, 21 }, Case { 7, 1 } })
    {
        const auto x = tones(2, 2, c.length);
        const auto z = s._spec(x);
        EXPECT_EQ(z.sizes(), (std::vector<int64_t> { 2, 2, 32, c.frames })) << c.length;
        EXPECT_TRUE(z.is_complex());
        const auto y = s._ispec(z.unsqueeze(1), c.length);
        ASSERT_EQ(y.sizes(), (std::vector<int64_t> { 2, 1, 2, c.length }));
        // The frames dropped at both ends leave the outer two hops short of
        // their overlap; everything between comes back sample for sample.
        if (c.length > 4 * 16)
        {
            EXPECT_LT(maxDifference(y.squeeze(1).narrow(-1, 32, c.length - 64), x.narrow(-1, 32, c.length - 64)), 1e-3)
                << c.length;
        }
    }
}

TEST(DemucsSpectralSteps, SpecRefusesAHopThatIsNotTheDivisorsShare)
{
    auto s = steps(64);
    s.hop_size = 32;
    EXPECT_THROW(s._spec(torch::randn({ 1, 1, 100 })), std::logic_error);
}

TEST(DemucsSpectralSteps, SpecKeepsTheFramesAlignedWithTheSignal)
{
    // Kept frame i is centred on the middle of hop i of the signal, so an
    // impulse at sample t is loudest in frame t / hop.
    const auto s = steps(64);
    for (int64_t t : { 0, 40, 150 })
    {
        auto x = torch::zeros({ 1, 1, 160 });
        x[0][0][t] = 1.0;
        const auto energy = s._spec(x).abs().sum(-2).squeeze();
        EXPECT_EQ(energy.argmax().item<int64_t>(), t / 16) << t;
    }
}

TEST(DemucsSpectralSteps, MagnitudeAndMaskInEachMode)
{
    torch::manual_seed(4);
    auto s = steps(64);
    const auto z = s._spec(torch::randn({ 2, 2, 100 }));

    // Complex parts as channels: channel 2c real, 2c + 1 imaginary; the mask
    // is the inverse of that pairing whatever the mixture and counts hold.
    const auto spectral = s._magnitude(z);
    EXPECT_EQ(spectral.sizes(), (std::vector<int64_t> { 2, 4, 32, 7 }));
    EXPECT_TRUE(torch::equal(spectral.select(1, 3), torch::imag(z).select(1, 1)));
    const auto estimate = torch::stack({ spectral, 2 * spectral }, 1);
    s.wiener_iteration_count = -1;
    const auto stems = s._mask(torch::zeros_like(z), estimate, /*training=*/false);
    EXPECT_TRUE(torch::equal(stems.select(1, 0), z));
    EXPECT_TRUE(torch::equal(stems.select(1, 1), 2 * z));
    EXPECT_THROW(s._mask(z, estimate.narrow(2, 0, 3), false), std::invalid_argument);

    // Magnitude mode, phase masking: the mixture's phase times each magnitude.
    s.complex_parts_as_channels = false;
    EXPECT_TRUE(torch::equal(s._magnitude(z), z.abs()));
    auto mixture = z.clone();
    mixture[0][0][0][0] = 0;
    const auto magnitudes = torch::rand({ 2, 3, 2, 32, 7 });
    const auto masked = s._mask(mixture, magnitudes, false);
    EXPECT_LT(maxDifference(masked.abs(), magnitudes * (mixture.abs() > 0).unsqueeze(1)), 1e-5);
    EXPECT_LT(maxDifference(masked[1][2], mixture[1] / mixture[1].abs() * magnitudes[1][2]), 1e-5);
    EXPECT_EQ(masked[0][1][0][0][0].abs().item<float>(), 0.0f);

    // A count of 0 filters (power shares), and in training the training count holds.
    s.wiener_iteration_count = 0;
    const auto filtered = s._mask(mixture, magnitudes, false);
    const auto share = magnitudes.square() / magnitudes.square().sum(1, true);
    EXPECT_LT(maxDifference(filtered, share * mixture.unsqueeze(1)), 1e-4);
    s.training_wiener_iteration_count = -1;
    EXPECT_LT(maxDifference(s._mask(mixture, magnitudes, /*training=*/true), masked), 1e-6);
}

TEST(DemucsSpectralSteps, ValidLength)
{
    auto s = steps(64);
    EXPECT_EQ(s.valid_length(12345), 12345);
    s.use_segment_length = true;
    s.segment_length = 0.5;
    s.sample_rate = 1001; // 500.5 samples: truncated
    EXPECT_EQ(s.valid_length(500), 500);
    EXPECT_EQ(s.valid_length(10), 500);
    try
    {
        s.valid_length(501);
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        const std::string text = e.what();
        EXPECT_NE(text.find("501"), std::string::npos) << text;
        EXPECT_NE(text.find("500"), std::string::npos) << text;
    }
}
