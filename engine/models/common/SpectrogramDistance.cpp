/*
 * Measures the mean modulus of the difference between a signal's short-time spectrum and a given
 * reference spectrum, with its gradient. When options, shapes and types fit, frames are cut,
 * windowed, transformed and compared in small pieces over the threads, without storing the whole
 * spectrum; otherwise the general spectrogram and tensor operations do the work. Under gradients
 * the same pass also stores each bin's direction, from which the backward rebuilds the signal's
 * gradient by inverse transform and overlap-add. A separate function makes reference spectra in
 * the rows x frames x bins layout that the comparison reads.
 */
#include "models/common/SpectrogramDistance.h"

#include "models/common/FrameFourierTransform.h"
#include "models/common/MixedPrecision.h"
#include "models/common/SharedWork.h"

#include <ATen/ops/_fft_c2r.h>
#include <ATen/ops/_fft_r2c.h>

#include <cmath>
#include <numeric>

namespace pexora
{
namespace
{
// Frames per piece: a piece's frames, transform and direction stay in a
// core's second-level cache.
constexpr int64_t pieceFrames = 16;

// The conditions the hand-written loops rely on. The signal must be longer than half a frame, so
// that one reflection lands inside the row, and the hop must divide the frame, because the
// backward adds frames up in hop-sized slabs. A signal of 2 x 1000 with a frame of 512 and a hop
// of 128 needs a reference of 2 x 8 x 257.
bool ownPathApplies(const torch::Tensor& signal, const torch::Tensor& reference, const SpectrogramOptions& o,
                    const torch::Tensor& window)
{
    const auto n = o.fftSize;
    // The order matters: the hop is known to be positive before anything is divided by it, and the
    // dimensions are checked before sizes are read.
    return o.center && o.padMode == "reflect" && !o.normalized && o.hopSize > 0 && n % 2 == 0 && n % o.hopSize == 0
           && window.dim() == 1 && window.size(0) <= n && signal.dim() == 2 && signal.size(1) > n / 2
           && signal.device().is_cpu() && signal.scalar_type() == torch::kFloat32 && reference.dim() == 3
           && reference.scalar_type() == torch::kComplexFloat && reference.device().is_cpu()
           && reference.size(0) == signal.size(0) && reference.size(1) == 1 + signal.size(1) / o.hopSize
           && reference.size(2) == n / 2 + 1;
}

// Where sample `index` of a row reflected at both ends (the first and last
// samples not repeated) lies in the row.
int64_t reflected(int64_t index, int64_t length)
{
    // In a row of 5, index -2 reads sample 2 and index 5 reads sample 3. It reflects once only, so
    // an index may lie at most length - 1 beyond either end.
    if (index < 0)
        return -index;
    if (index >= length)
        return 2 * (length - 1) - index;
    return index;
}

// Frames f0 .. f0 + count of a row reflected at both ends, windowed, into `to` (count x n).
void windowedFrames(const float* rowSamples, int64_t length, int64_t f0, int64_t count, int64_t n, int64_t hop,
                    const float* windowSamples, float* to)
{
    for (int64_t i = 0; i < count; ++i, to += n)
    {
        // Frames are centred on multiples of the hop. With n = 8 and hop = 2, frame 0 starts at -4
        // and reads samples 4, 3, 2, 1, 0, 1, 2, 3.
        const auto start = (f0 + i) * hop - n / 2;
        // Frames wholly inside the row skip the reflection test for each sample.
        if (start >= 0 && start + n <= length)
            for (int64_t j = 0; j < n; ++j)
                to[j] = rowSamples[start + j] * windowSamples[j];
        else
            for (int64_t j = 0; j < n; ++j)
                to[j] = rowSamples[reflected(start + j, length)] * windowSamples[j];
    }
}

// Sum of |transform - reference| over every frame of every row; with
// `direction` given, the difference's direction (the modulus's gradient) is
// written there (rows x frames x bins).
double summedDistance(const torch::Tensor& signal, const torch::Tensor& reference, const SpectrogramOptions& options,
                      const torch::Tensor& window, torch::Tensor* direction)
{
    // Nothing here is recorded; the gradient comes from the directions instead.
    torch::NoGradGuard noGradient;
    const auto n = options.fftSize, hop = options.hopSize;
    // The signal reflected at its ends as the frames read it, not padded
    // into a copy first.
    const auto source = signal.contiguous();
    const auto length = source.size(1);
    const auto w = centredWindow(window.to(signal.dtype()), n).contiguous();
    const auto rows = signal.size(0), frames = reference.size(1);
    // Rounded up: 40 frames make pieces of 16, 16 and 8.
    const auto piecesPerRow = (frames + pieceFrames - 1) / pieceFrames;
    // One slot per piece, so threads share no running total, and the slots are added in piece
    // order whichever thread filled them.
    std::vector<double> sums(static_cast<std::size_t>(rows * piecesPerRow), 0.0);
    const auto bins = n / 2 + 1;
    const auto* samples = source.data_ptr<float>();
    const auto* windowSamples = w.data_ptr<float>();
    const auto references = reference.contiguous();
    const auto* referenceBins = references.data_ptr<c10::complex<float>>();
    auto* directions = direction ? direction->data_ptr<c10::complex<float>>() : nullptr;
    // May be null, in which case the tensor library's transform is used below.
    const auto* transform = FrameFourierTransform::shared(n);
    forRangesOfSharedWork(0, rows * piecesPerRow, [&](int64_t first, int64_t last) {
        // Buffers belong to a range, not to a piece: each is reused from piece to piece and never
        // shared between threads.
        auto windowed = torch::empty({ pieceFrames, n }, source.options());
        auto* frameSamples = windowed.data_ptr<float>();
        // The transform writes into this; the library's returns its own.
        auto spectrum = transform ? torch::empty({ pieceFrames, bins }, reference.options()) : torch::Tensor();
        for (int64_t p = first; p < last; ++p)
        {
            // Pieces are numbered through all rows: with 3 per row, piece 7 is row 2 from frame
            // 16.
            const auto row = p / piecesPerRow;
            const auto f0 = (p % piecesPerRow) * pieceFrames;
            const auto count = std::min(pieceFrames, frames - f0);
            windowedFrames(samples + row * length, length, f0, count, n, hop, windowSamples, frameSamples);
            if (transform)
                transform->forward(frameSamples, count, reinterpret_cast<float*>(spectrum.data_ptr()));
            else
                spectrum = at::_fft_r2c(windowed.narrow(0, 0, count), { 1 }, /*normalization none*/ 0,
                                        /*onesided=*/true);
            // Taken after the transform, because the library branch replaces the spectrum tensor.
            const auto* got = spectrum.data_ptr<c10::complex<float>>();
            const auto* wanted = referenceBins + (row * frames + f0) * bins;
            auto* towards = directions ? directions + (row * frames + f0) * bins : nullptr;
            double sum = 0.0;
            for (int64_t i = 0; i < count * bins; ++i)
            {
                const float re = got[i].real() - wanted[i].real(), im = got[i].imag() - wanted[i].imag();
                // The modulus is computed in float but added up in double, so a piece's many small
                // terms are not lost.
                const float modulus = std::sqrt(re * re + im * im);
                sum += modulus;
                // The modulus's gradient: the difference's direction (none where it is zero).
                if (towards)
                    towards[i] = modulus > 0.0F ? c10::complex<float>(re / modulus, im / modulus)
                                                : c10::complex<float>(0.0F, 0.0F);
            }
            sums[static_cast<std::size_t>(p)] = sum;
        }
    });
    return std::accumulate(sums.begin(), sums.end(), 0.0);
}

// Forward gets the distance and the directions from one pass. Backward needs only the directions,
// the window and three sizes, so neither the signal nor the reference is kept.
class SpectrogramDistanceFunction : public torch::autograd::Function<SpectrogramDistanceFunction>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& signal,
                                 const torch::Tensor& reference, const SpectrogramOptions& options,
                                 const torch::Tensor& window)
    {
        // Left without values, as the pieces cover every frame and write every bin.
        auto direction = torch::empty(reference.sizes(), reference.options());
        const auto sum = summedDistance(signal, reference, options, window, &direction);
        context->save_for_backward({ direction, window });
        context->saved_data["samples"] = signal.size(1);
        context->saved_data["fft"] = options.fftSize;
        context->saved_data["hop"] = options.hopSize;
        // The mean over all bins of all rows, the same as the general path's mean.
        return torch::full({}, sum / static_cast<double>(reference.numel()), signal.options());
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list gradients)
    {
        torch::NoGradGuard noGradient;
        const auto saved = context->get_saved_variables();
        const auto& direction = saved[0];
        const auto& window = saved[1];
        const auto samples = context->saved_data["samples"].toInt();
        const auto n = context->saved_data["fft"].toInt();
        const auto hop = context->saved_data["hop"].toInt();
        const auto rows = direction.size(0), frames = direction.size(1);
        // A one-sided transform's gradient is the real part of the full inverse
        // transform of the bins with the missing half zero; the inverse real
        // transform, which counts every bin between the ends twice, gives it
        // from the bins with those halved. Each bin's factor, with the mean's.
        const auto scale = gradients[0].item<double>() / static_cast<double>(direction.numel());
        auto factors =
            torch::full({ n / 2 + 1 }, c10::complex<float>(static_cast<float>(0.5 * scale), 0.0F), direction.options());
        // The first and last bins have no mirrored partner in the inverse transform and keep the
        // whole factor. For n = 8 the five factors are 1, 0.5, 0.5, 0.5, 1 times the scale.
        factors[0] = c10::complex<float>(static_cast<float>(scale), 0.0F);
        factors[n / 2] = c10::complex<float>(static_cast<float>(scale), 0.0F);
        const auto w = centredWindow(window.to(torch::kFloat32), n).contiguous();
        // Overlap-add of each row's frames into the padded signal's gradient.
        const auto slabs = n / hop;
        const auto padded = samples + n;
        // The sum must hold both the last frame's end and the whole padded length, which the
        // folding reads. With n = 8, hop = 2 and 11 samples, 6 frames reach 9 slabs (18 values),
        // but the padded row has 19, so 10 slabs are needed.
        const auto rowSlabs = std::max(frames + slabs - 1, (padded + hop - 1) / hop);
        auto sum = torch::empty({ rows, rowSlabs, hop }, w.options());
        auto signalGradient = torch::empty({ rows, samples }, w.options());
        const auto* windowSamples = w.data_ptr<float>();
        auto* summed = sum.data_ptr<float>();
        auto* gradientSamples = signalGradient.data_ptr<float>();
        const auto pad = n / 2;
        const auto* transform = FrameFourierTransform::shared(n);
        const auto bins = n / 2 + 1;
        const auto* directions = direction.data_ptr<c10::complex<float>>();
        const auto* binFactors = factors.data_ptr<c10::complex<float>>();
        // Split by rows and not by pieces of frames: neighbouring frames overlap in the sum, so
        // two threads in one row would write the same values.
        forRangesOfSharedWork(0, rows, [&](int64_t first, int64_t last) {
            // The frames are added into this memory, so it must start at zero; each thread clears
            // its own rows.
            std::fill(summed + first * rowSlabs * hop, summed + last * rowSlabs * hop, 0.0F);
            std::vector<c10::complex<float>> scaled(transform ? static_cast<std::size_t>(pieceFrames * bins) : 0);
            auto perFrame = transform ? torch::empty({ pieceFrames, n }, w.options()) : torch::Tensor();
            for (int64_t row = first; row < last; ++row)
            {
                for (int64_t f0 = 0; f0 < frames; f0 += pieceFrames)
                {
                    const auto count = std::min(pieceFrames, frames - f0);
                    if (transform)
                    {
                        // The directions times the bins' real factors, as the library's complex product makes them.
                        const auto* from = directions + (row * frames + f0) * bins;
                        for (int64_t i = 0; i < count; ++i)
                            for (int64_t k = 0; k < bins; ++k)
                            {
                                const auto& d = from[i * bins + k];
                                const float f = binFactors[k].real();
                                scaled[static_cast<std::size_t>(i * bins + k)] =
                                    c10::complex<float>(d.real() * f, d.imag() * f);
                            }
                        transform->inverse(reinterpret_cast<const float*>(scaled.data()), count,
                                           perFrame.data_ptr<float>());
                    }
                    else
                        perFrame = at::_fft_c2r(direction[row].narrow(0, f0, count) * factors, { 1 },
                                                /*normalization none*/ 0, n);
                    // Read after either branch, as the library's transform returns a new tensor.
                    const auto* frameSamples = perFrame.data_ptr<float>();
                    for (int64_t i = 0; i < count; ++i)
                    {
                        auto* to = summed + (row * rowSlabs + f0 + i) * hop;
                        const auto* from = frameSamples + i * n;
                        // The forward multiplied each frame by the window, so its gradient is
                        // multiplied by it again.
                        for (int64_t j = 0; j < n; ++j)
                            to[j] += from[j] * windowSamples[j];
                    }
                }
                // The padding's gradient folded back onto the samples it
                // reflected, added in the padded signal's order.
                const auto* paddedRow = summed + row * rowSlabs * hop;
                auto* to = gradientSamples + row * samples;
                for (int64_t i = 0; i < samples; ++i)
                {
                    float g = 0.0F;
                    // Positions before the row's start mirrored samples 1 to pad; sample 0 is not
                    // repeated. With pad 4 and 11 samples, sample 2 collects positions 2 and 6.
                    if (i >= 1 && i <= pad)
                        g += paddedRow[pad - i];
                    g += paddedRow[i + pad];
                    // The same at the far end, without the last sample: in that example sample 8
                    // collects positions 12 and 16. In a short row one sample can collect from
                    // both ends.
                    if (i >= samples - 1 - pad && i <= samples - 2)
                        g += paddedRow[pad + 2 * (samples - 1) - i];
                    to[i] = g;
                }
            }
        });
        // One entry per argument of forward; only the signal gets a gradient.
        return { signalGradient, torch::Tensor(), torch::Tensor(), torch::Tensor() };
    }
};
}

// Gives the spectrum as rows x frames x bins, through the same windowed frames as the distance
// where it can. The hop need not divide the frame here, since nothing is overlap-added.
torch::Tensor distanceReference(const torch::Tensor& signal, const SpectrogramOptions& options,
                                const torch::Tensor& window)
{
    const auto n = options.fftSize, hop = options.hopSize;
    const auto* transform = FrameFourierTransform::shared(n);
    // The loops below record no graph, so a signal that wants gradients takes the general
    // function. So does one too short to be reflected once, and the hop is tested before it
    // divides anything.
    if (!transform || (at::GradMode::is_enabled() && signal.requires_grad()) || signal.dim() != 2
        || !signal.device().is_cpu() || signal.scalar_type() != torch::kFloat32 || !options.center
        || options.padMode != "reflect" || options.normalized || hop <= 0 || signal.size(-1) <= n / 2
        || signal.size(0) == 0 || window.size(0) != options.windowLength || window.size(0) > n)
        return forwardSpectrogramFrames(signal, options, window);
    Float32Section float32;
    torch::NoGradGuard noGradient;
    const auto source = signal.contiguous();
    const auto length = source.size(1), rows = source.size(0);
    const auto w = centredWindow(window.to(signal.dtype()), n).contiguous();
    // The same frame and bin counts that ownPathApplies expects of a reference.
    const auto frames = 1 + length / hop, bins = n / 2 + 1;
    auto out = torch::empty({ rows, frames, bins }, signal.options().dtype(torch::kComplexFloat));
    const auto piecesPerRow = (frames + pieceFrames - 1) / pieceFrames;
    const auto* samples = source.data_ptr<float>();
    const auto* windowSamples = w.data_ptr<float>();
    auto* spectra = reinterpret_cast<float*>(out.data_ptr());
    // Each piece writes its frames straight to their place in the result, so the ranges never
    // touch the same memory.
    forRangesOfSharedWork(0, rows * piecesPerRow, [&](int64_t first, int64_t last) {
        std::vector<float> windowed(static_cast<std::size_t>(pieceFrames * n));
        for (int64_t p = first; p < last; ++p)
        {
            const auto row = p / piecesPerRow;
            const auto f0 = (p % piecesPerRow) * pieceFrames;
            const auto count = std::min(pieceFrames, frames - f0);
            windowedFrames(samples + row * length, length, f0, count, n, hop, windowSamples, windowed.data());
            // The offset counts floats, two for each complex bin: row 1 of 8 frames with 257 bins
            // starts at 2 * 8 * 257 = 4112.
            transform->forward(windowed.data(), count, spectra + 2 * (row * frames + f0) * bins);
        }
    });
    return out;
}

torch::Tensor spectrogramDistance(const torch::Tensor& signal, const torch::Tensor& reference,
                                  const SpectrogramOptions& options, const torch::Tensor& window)
{
    Float32Section float32;
    if (ownPathApplies(signal, reference, options, window))
    {
        // Without gradients no table of directions is allocated.
        if (signal.requires_grad() && at::GradMode::is_enabled())
            return SpectrogramDistanceFunction::apply(signal, reference, options, window);
        return torch::full(
            {}, summedDistance(signal, reference, options, window, nullptr) / static_cast<double>(reference.numel()),
            signal.options());
    }
    // The general spectrogram has its last two axes the other way round from the reference, hence
    // the transpose. Autograd follows these operations by itself.
    return (forwardSpectrogram(signal, options, window).transpose(1, 2) - reference).abs().mean();
}
}
