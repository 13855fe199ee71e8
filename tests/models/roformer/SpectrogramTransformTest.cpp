#include <gtest/gtest.h>

#include "models/common/SharedWork.h"
#include "models/common/SpectrogramDistance.h"
#include "models/common/SpectrogramTransform.h"
#include "models/common/TensorRearrange.h"

using namespace pexora;

struct InverseCase
{
    SpectrogramOptions options;
    int64_t samples;
    std::optional<int64_t> length;
};

class FastInverse : public ::testing::TestWithParam<InverseCase>
{
};

// The overlap-add inverse must agree with the library's inverse transform.
TEST_P(FastInverse, MatchesTheLibraryInverse)
{
    const auto& c = GetParam();
    torch::manual_seed(5);
    auto signal = torch::randn({ 3, c.samples });
    auto window = hannWindowFunction()(c.options.windowLength, torch::kCPU);
    auto spectrum = forwardSpectrogram(signal, c.options, window);
    auto fast = inverseSpectrogram(spectrum, c.options, window, c.length);
    auto reference = libraryInverseSpectrogram(spectrum, c.options, window, c.length);
    ASSERT_EQ(fast.sizes(), reference.sizes());
    // Recorded (gradients on), a power-of-two transform rounds apart from the
    // library's, and samples past the signal's end are divided by the
    // window's last values, whose squares are near zero.
    EXPECT_TRUE(torch::allclose(fast, reference, 1e-4, 1e-4)) << (fast - reference).abs().max().item<float>();
    if (c.length && *c.length <= c.samples)
    {
        EXPECT_TRUE(torch::allclose(fast, signal.narrow(1, 0, *c.length), 1e-4, 1e-4));
    }

    // Without gradients: rows on the compute threads, frames summed in pieces.
    const int threads = at::get_num_threads();
    at::set_num_threads(2);
    torch::Tensor pieces;
    {
        torch::NoGradGuard noGrad;
        pieces = inverseSpectrogram(spectrum, c.options, window, c.length);
    }
    at::set_num_threads(threads);
    ASSERT_EQ(pieces.sizes(), reference.sizes());
    EXPECT_TRUE(torch::allclose(pieces, reference, 1e-5, 1e-5)) << (pieces - reference).abs().max().item<float>();

    // Recorded for training: the spectrum's gradient is the library inverse's.
    const auto upstream = torch::randn(reference.sizes());
    const auto recorded = spectrum.detach().requires_grad_();
    (inverseSpectrogram(recorded, c.options, window, c.length) * upstream).sum().backward();
    const auto libraryRecorded = spectrum.detach().requires_grad_();
    (libraryInverseSpectrogram(libraryRecorded, c.options, window, c.length) * upstream).sum().backward();
    EXPECT_TRUE(torch::allclose(recorded.grad(), libraryRecorded.grad(), 1e-4, 1e-5))
        << (recorded.grad() - libraryRecorded.grad()).abs().max().item<float>();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastInverse,
    ::testing::Values(InverseCase { { 64, 16, 64, false }, 1000, 1000 },
                      InverseCase { { 64, 16, 64, false }, 1000, std::nullopt },
                      InverseCase { { 64, 32, 48, false }, 777, 777 }, InverseCase { { 128, 32, 128, true }, 640, 640 },
                      InverseCase { { 64, 16, 64, false }, 300, 400 },
                      InverseCase { { 64, 16, 48, false }, 3000, 3000 },          // frames in several pieces
                      InverseCase { { 64, 24, 64, false }, 500, 500 },            // hop does not divide: library path
                      InverseCase { { 2048, 512, 2048, false }, 44100, 44100 })); // the network's transform

namespace
{
// The inverse as one pass over each row: its frames 64 at a time, each
// piece's windowed samples added slab by slab onto the row's sums.
torch::Tensor onePassInverse(const torch::Tensor& spectrum, const SpectrogramOptions& options,
                             const torch::Tensor& window, int64_t length)
{
    const auto n = options.fftSize, hop = options.hopSize, slabs = n / hop;
    const auto rows = spectrum.size(0), frames = spectrum.size(2);
    const auto w = centredWindow(window, n);
    auto envelope = torch::zeros({ frames + slabs - 1, hop });
    const auto squared = (w * w).reshape({ slabs, hop });
    for (int64_t j = 0; j < slabs; ++j)
        envelope.narrow(0, j, frames).add_(squared[j]);
    const auto kept = std::min(length, (frames + slabs - 1) * hop - n / 2);
    const auto norm = envelope.reshape({ -1 }).narrow(0, n / 2, kept);
    auto out = torch::zeros({ rows, length });
    for (int64_t r = 0; r < rows; ++r)
    {
        auto sum = torch::zeros({ frames + slabs - 1, hop });
        for (int64_t f0 = 0; f0 < frames; f0 += 64)
        {
            const auto count = std::min<int64_t>(64, frames - f0);
            auto segments = torch::fft::irfft(spectrum[r].narrow(1, f0, count).transpose(0, 1), n) * w;
            const auto slabbed = segments.view({ count, slabs, hop });
            for (int64_t j = 0; j < slabs; ++j)
                sum.narrow(0, f0 + j, count).add_(slabbed.select(1, j));
        }
        out[r].narrow(0, 0, kept).copy_(sum.view({ -1 }).narrow(0, n / 2, kept) / norm);
    }
    return out;
}
}

// Without gradients the threads take pieces of frames; the samples are
// those of one pass over each row, bit for bit, whatever the thread count:
// one piece, several, a last piece shorter than the frames pieces share.
TEST(FastInverse, PiecesOfFramesGiveTheSamplesOfOnePassOverEachRow)
{
    const SpectrogramOptions options { 64, 16, 64, false };
    const auto window = hannWindowFunction()(options.windowLength, torch::kCPU);
    const int before = at::get_num_threads();
    for (const int64_t samples : { 624, 2048, 2064, 3056 })
        for (const int threads : { 1, 3 })
        {
            SCOPED_TRACE(std::to_string(samples) + " samples on " + std::to_string(threads) + " threads");
            torch::manual_seed(6);
            const auto spectrum = forwardSpectrogram(torch::randn({ 5, samples }), options, window);
            at::set_num_threads(threads);
            torch::Tensor pieces;
            {
                torch::NoGradGuard noGrad;
                pieces = inverseSpectrogram(spectrum, options, window, samples);
            }
            at::set_num_threads(before);
            EXPECT_TRUE(torch::equal(pieces, onePassInverse(spectrum, options, window, samples)))
                << (pieces - onePassInverse(spectrum, options, window, samples)).abs().max().item<float>();
        }
}

TEST(SpectrogramDistance, GivesTheValueAndGradientOfTheLibrarysTransform)
{
    struct Case
    {
        SpectrogramOptions options;
        int64_t samples;
        int pieces; // of the frames and rows, over helper threads
    };
    // The loss's shape (a short window in a long transform); whole hops; a
    // length that is not; shared out over helpers.
    const Case cases[] = { { { 2048, 512, 512, false }, 6000, 1 },
                           { { 256, 64, 256, false }, 1024, 1 },
                           { { 256, 64, 128, false }, 1001, 1 },
                           { { 256, 64, 128, false }, 3001, 2 } };
    torch::manual_seed(8);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.options.fftSize << "/" << c.options.windowLength << ", " << c.samples
                                        << ", " << c.pieces);
        const auto window = hannWindowFunction()(c.options.windowLength, torch::kCPU);
        const auto reference = forwardSpectrogramFrames(torch::randn({ 3, c.samples }), c.options, window);
        const auto signal = torch::randn({ 3, c.samples }, torch::requires_grad());

        const SharedWorkScope sharing(c.pieces, c.pieces - 1);
        const auto distance = spectrogramDistance(signal, reference, c.options, window);
        (distance * 7.0).backward();
        const auto gradient = signal.grad().clone();
        signal.grad().zero_();
        torch::Tensor unrecorded;
        {
            torch::NoGradGuard noGrad;
            unrecorded = spectrogramDistance(signal, reference, c.options, window);
        }

        const auto library = torch::stft(signal, c.options.fftSize, c.options.hopSize, c.options.windowLength, window,
                                         true, "reflect", false, true, true);
        const auto plain = (library.transpose(1, 2) - reference).abs().mean();
        (plain * 7.0).backward();
        EXPECT_NEAR(distance.item<double>(), plain.item<double>(), 1e-6 * plain.item<double>());
        EXPECT_NEAR(unrecorded.item<double>(), plain.item<double>(), 1e-6 * plain.item<double>());
        EXPECT_TRUE(torch::allclose(gradient, signal.grad(), 1e-4, 1e-7))
            << (gradient - signal.grad()).abs().max().item<float>() << " of "
            << signal.grad().abs().max().item<float>();
    }
}

// The loss's references: the library's centred transform, frame by frame,
// and made as the distance makes its signal's, so that a signal is at no
// distance at all from its own reference.
TEST(SpectrogramDistance, ReferencesAreTheLibrarysTransformAndTheDistancesOwn)
{
    const std::pair<SpectrogramOptions, int64_t> cases[] = { { { 2048, 512, 512, false }, 6000 },
                                                             { { 2048, 512, 2048, false }, 44100 },
                                                             { { 256, 64, 128, false }, 1001 },
                                                             { { 240, 60, 240, false }, 1000 } };
    torch::manual_seed(9);
    for (const auto& [options, samples] : cases)
    {
        SCOPED_TRACE(testing::Message() << options.fftSize << "/" << options.windowLength << ", " << samples);
        const auto window = hannWindowFunction()(options.windowLength, torch::kCPU);
        const auto signal = torch::randn({ 5, samples });
        const auto reference = distanceReference(signal, options, window);
        const auto library = torch::stft(signal, options.fftSize, options.hopSize, options.windowLength, window, true,
                                         "reflect", false, true, true)
                                 .transpose(1, 2);
        ASSERT_EQ(reference.sizes(), library.sizes());
        EXPECT_TRUE(torch::allclose(reference, library, 1e-5, 2e-5)) << (reference - library).abs().max().item<float>();
        // Power-of-two sizes: the distance's own transform on both sides.
        if (options.fftSize == 2048 || options.fftSize == 256)
        {
            EXPECT_EQ(spectrogramDistance(signal, reference, options, window).item<double>(), 0.0);
        }
    }
}

class FramedForward : public ::testing::TestWithParam<InverseCase>
{
};

// Without gradients the frames are transformed in pieces on the compute
// threads, or on a thread that shares its work over its helpers; each frame
// must equal the library's centred transform.
TEST_P(FramedForward, MatchesTheLibraryTransform)
{
    const auto& c = GetParam();
    torch::manual_seed(6);
    const auto signal = torch::randn({ 3, c.samples });
    const auto window = hannWindowFunction()(c.options.windowLength, torch::kCPU);
    const auto reference = torch::stft(signal, c.options.fftSize, c.options.hopSize, c.options.windowLength, window,
                                       true, "reflect", c.options.normalized, true, true);
    const int threads = at::get_num_threads();
    // Compute threads, then helper pieces on one compute thread.
    for (const auto& [count, pieces] : { std::pair { 1, 1 }, std::pair { 3, 1 }, std::pair { 1, 3 } })
    {
        SCOPED_TRACE(testing::Message() << pieces << " pieces");
        at::set_num_threads(count);
        const SharedWorkScope sharing(pieces, pieces - 1);
        torch::Tensor framed;
        {
            torch::NoGradGuard noGrad;
            framed = forwardSpectrogram(signal, c.options, window);
        }
        ASSERT_EQ(framed.sizes(), reference.sizes()) << count << " threads";
        EXPECT_TRUE(torch::allclose(framed, reference, 1e-6, 1e-5))
            << count << " threads: " << (framed - reference).abs().max().item<float>();
        // Frame by frame, as the training loss reads it.
        const auto byFrames = forwardSpectrogramFrames(signal, c.options, window);
        ASSERT_EQ(byFrames.sizes(), reference.transpose(1, 2).sizes()) << count << " threads";
        EXPECT_TRUE(byFrames.is_contiguous());
        EXPECT_TRUE(torch::allclose(byFrames, reference.transpose(1, 2), 1e-6, 1e-5))
            << count << " threads: " << (byFrames - reference.transpose(1, 2)).abs().max().item<float>();
    }
    at::set_num_threads(threads);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramedForward,
                         ::testing::Values(InverseCase { { 64, 16, 64, false }, 1000, {} }, // many pieces
                                           InverseCase { { 64, 16, 48, false }, 1003, {} }, // shorter window
                                           InverseCase { { 128, 32, 128, true }, 640, {} }, // normalised
                                           InverseCase { { 64, 24, 64, false }, 40, {} })); // one frame's worth

TEST(TensorRearrange, PackAndUnpackRoundTrip)
{
    auto t = torch::randn({ 2, 3, 50 });
    auto packed = packLeading(t, 1);
    EXPECT_EQ(packed.tensor.sizes(), (std::vector<int64_t> { 6, 50 }));
    EXPECT_EQ(packed.shape, (PackedShape { 2, 3 }));
    EXPECT_TRUE(torch::equal(unpackLeading(packed.tensor, packed.shape), t));
    auto wider = torch::randn({ 6, 4, 5, 2 });
    EXPECT_EQ(unpackLeading(wider, packed.shape).sizes(), (std::vector<int64_t> { 2, 3, 4, 5, 2 }));
}
