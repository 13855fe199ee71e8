/*
 * Checks the short-time Fourier front end and its device fallback through expected sizes, round
 * trips and a direct comparison with torch::stft. The first tests turn (..., channels, samples)
 * into (..., 2 * channels, kept bins, frames) and back. The later ones hand a ProbeScript to a
 * StftDeviceSupport, which two front ends can share, and watch when the probe runs and which
 * answer the support and the front end remember.
 */
#include <gtest/gtest.h>

#include "models/unet/StftFrontEnd.h"

using namespace pexora;

namespace
{
StftFrontEndOptions options(int64_t fft, int64_t hop, int64_t kept)
{
    return { fft, hop, kept };
}

// The subtraction broadcasts, so a result of uncertain shape needs its sizes asserted first, or
// one channel could be matched against several unnoticed.
double maxDifference(const torch::Tensor& a, const torch::Tensor& b)
{
    return (a - b).abs().max().item<double>();
}
}

TEST(StftFrontEnd, RoundTripIsExactWithEveryBinAndWholeHops)
{
    torch::manual_seed(1);
    for (int64_t fft : { 64, 126 }) // a hop dividing the size, and one that does not
    {
        // All fft / 2 + 1 bins are kept because a cut bin cannot be restored. The 320 samples are
        // 20 whole hops and give 20 + 1 = 21 centred frames.
        StftFrontEnd f(options(fft, 16, fft / 2 + 1));
        const auto x = torch::randn({ 3, 2, 16 * 20 });
        const auto s = f(x);
        EXPECT_EQ(s.sizes(), (std::vector<int64_t> { 3, 4, fft / 2 + 1, 21 }));
        const auto y = f.inverse(s);
        ASSERT_EQ(y.sizes(), x.sizes());
        EXPECT_LT(maxDifference(x, y), 1e-4) << fft;
    }
}

TEST(StftFrontEnd, BatchAxesPassThroughAndShortTailsAreCut)
{
    StftFrontEnd f(options(64, 16, 20));
    EXPECT_EQ(f(torch::randn({ 2, 100 })).sizes(), (std::vector<int64_t> { 4, 20, 7 }));
    EXPECT_EQ(f(torch::randn({ 2, 3, 2, 100 })).sizes(), (std::vector<int64_t> { 2, 3, 4, 20, 7 }));
    // 100 samples are 6 whole hops: 96 come back.
    EXPECT_EQ(f.inverse(f(torch::randn({ 2, 3, 2, 100 }))).sizes(), (std::vector<int64_t> { 2, 3, 2, 96 }));
}

TEST(StftFrontEnd, InverseKeepsTheChannelCount)
{
    StftFrontEnd f(options(64, 16, 33));
    for (int64_t channels : { 1, 2, 3 })
    {
        const auto x = torch::randn({ 2, channels, 160 });
        const auto y = f.inverse(f(x));
        ASSERT_EQ(y.sizes(), x.sizes()) << channels;
        EXPECT_LT(maxDifference(x, y), 1e-4) << channels;
    }
    // Stems before the planes: (B, stems, 2C, f, N) -> (B, stems, C, samples).
    EXPECT_EQ(f.inverse(torch::zeros({ 2, 7, 4, 33, 11 })).sizes(), (std::vector<int64_t> { 2, 7, 2, 160 }));
}

TEST(StftFrontEnd, BinsAboveTheKeptOnesComeBackZero)
{
    StftFrontEnd kept(options(64, 16, 10));
    StftFrontEnd all(options(64, 16, 33));
    const auto x = torch::randn({ 1, 2, 320 });
    auto truncated = all(x);
    // narrow returns a view, so zero_ clears bins 10 to 32 of truncated itself, the 23 bins the
    // other front end does not keep.
    truncated.narrow(-2, 10, 23).zero_();
    const auto y = kept.inverse(kept(x));
    EXPECT_LT(maxDifference(y, all.inverse(truncated)), 1e-5);
    EXPECT_GT(maxDifference(y, x), 0.1); // the high bins are gone
}

TEST(StftFrontEnd, PlanesAreRealThenImaginaryPerChannel)
{
    StftFrontEnd f(options(64, 16, 33));
    auto x = torch::zeros({ 2, 320 });
    // Five cycles in 64 samples put the sine exactly on bin 5. Assigning to x[1] copies into that
    // row of x, so channel 0 stays zero.
    x[1] = torch::sin(torch::arange(320) * (2 * M_PI * 5.0 / 64.0));
    const auto s = f(x);
    // Round trips cannot reveal a different scale or sign, since the inverse would undo it; this
    // comparison pins the values to a centred, reflect-padded, unnormalised transform.
    const auto reference = torch::stft(x[1], 64, 16, 64, torch::hann_window(64), true, "reflect", false, true, true);
    EXPECT_LT(s.narrow(0, 0, 2).abs().max().item<double>(), 1e-6); // channel 0 is silent
    EXPECT_LT(maxDifference(s[2], torch::real(reference)), 1e-4);
    EXPECT_LT(maxDifference(s[3], torch::imag(reference)), 1e-4);
    // A unit sine under a Hann window of 64 reaches a magnitude near 64 / 4 = 16, about 256 when
    // squared.
    EXPECT_GT((s[2][5].square() + s[3][5].square()).max().item<double>(), 100.0); // the sine's bin
}

TEST(StftFrontEnd, SizesThatFailEveryCallAreRefused)
{
    const struct
    {
        StftFrontEndOptions o;
        const char* mentions;
    } cases[] = {
        { options(64, 16, 0), "kept_bins" }, { options(64, 16, 34), "kept_bins" },
        { options(64, 64, 33), "hop" }, // the periodic window is 0 at every frame start
        { options(64, 80, 33), "hop" },      { options(64, 0, 33), "hop_size" },
    };
    for (const auto& c : cases)
    {
        try
        {
            StftFrontEnd f(c.o);
            ADD_FAILURE() << "accepted fft " << c.o.fft_size << " hop " << c.o.hop_size << " kept " << c.o.kept_bins;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
    // The largest hop below the size is accepted: the sample under a frame's leading zero is still
    // covered by the last sample of the frame before.
    EXPECT_NO_THROW(StftFrontEnd(options(64, 63, 33)));
}

namespace
{
// A probe for CPU devices: counts its runs and fails as told.
struct ProbeScript
{
    int runs = 0;
    std::string failure; // empty: the transform works
    StftDeviceSupport::Probe probe()
    {
        // The lambda captures this, so the script must outlive the support that holds the probe,
        // and a later change of failure takes effect on the next run.
        return [this](const torch::Device&) {
            ++runs;
            if (!failure.empty())
                TORCH_CHECK(false, failure);
        };
    }
};
}

TEST(StftFrontEnd, UnsupportedDeviceRunsTheTransformsOnTheFallbackDevice)
{
    ProbeScript script;
    // The wording matters: this message counts as a missing operator and selects the fallback,
    // while the out-of-memory text in the last test goes through to the caller.
    script.failure = "The operator 'aten::_fft_r2c' is not currently implemented for the test device.";
    StftDeviceSupport support(c10::DeviceType::CPU, torch::kCPU, script.probe());
    StftFrontEndWithFallback f(options(64, 16, 33), support);
    const auto x = torch::randn({ 1, 2, 160 });
    const auto s = f(x);
    EXPECT_EQ(f.needs_fallback, std::optional<bool>(true));
    EXPECT_EQ(support.stft_support_by_device.at("cpu"), false);
    EXPECT_LT(maxDifference(f.inverse(s), x), 1e-4);
    StftFrontEnd plain(options(64, 16, 33));
    EXPECT_LT(maxDifference(s, plain(x)), 1e-6);
    // A second front end reads the stored answer.
    StftFrontEndWithFallback second(options(64, 16, 33), support);
    second(x);
    EXPECT_EQ(script.runs, 1);
    EXPECT_EQ(second.needs_fallback, std::optional<bool>(true));
}

TEST(StftFrontEnd, ProbeRunsOnlyForTheProbedDeviceTypeAndOnce)
{
    ProbeScript script;
    // The probe is meant for MPS but the tensors are on the CPU, so the answer is settled as "no
    // fallback" without a run.
    StftDeviceSupport other(c10::DeviceType::MPS, torch::kCPU, script.probe());
    StftFrontEndWithFallback f(options(64, 16, 33), other);
    f(torch::randn({ 2, 64 }));
    EXPECT_EQ(script.runs, 0);
    EXPECT_EQ(f.needs_fallback, std::optional<bool>(false));

    StftDeviceSupport cpu(c10::DeviceType::CPU, torch::kCPU, script.probe());
    StftFrontEndWithFallback g(options(64, 16, 33), cpu);
    g(torch::randn({ 2, 64 }));
    g.inverse(g(torch::randn({ 2, 64 })));
    EXPECT_EQ(script.runs, 1);
    EXPECT_EQ(g.needs_fallback, std::optional<bool>(false));
    EXPECT_EQ(cpu.stft_support_by_device.at("cpu"), true);
}

TEST(StftFrontEnd, AnUnrecognisedProbeErrorPropagatesAndIsNotRemembered)
{
    ProbeScript script;
    script.failure = "out of device memory";
    StftDeviceSupport support(c10::DeviceType::CPU, torch::kCPU, script.probe());
    StftFrontEndWithFallback f(options(64, 16, 33), support);
    EXPECT_THROW(f(torch::randn({ 2, 64 })), c10::Error);
    EXPECT_FALSE(f.needs_fallback.has_value());
    EXPECT_TRUE(support.stft_support_by_device.empty());
    // The same front end probes again because the failed attempt stored no answer; a stored one
    // would leave runs at 1.
    script.failure.clear();
    f(torch::randn({ 2, 64 }));
    EXPECT_EQ(script.runs, 2);
    EXPECT_EQ(f.needs_fallback, std::optional<bool>(false));
}
