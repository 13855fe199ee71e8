#include "models/common/SpectrogramTransform.h"

#include "models/common/CallerModeParallel.h"
#include "models/common/FrameFourierTransform.h"
#include "models/common/MixedPrecision.h"
#include "models/common/SharedWork.h"
#include "models/common/WindowedOverlapAdd.h"

#include <ATen/ops/_fft_r2c.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace pexora
{
namespace
{
template <typename Maker>
WindowFunction makeWindow(Maker maker)
{
    return [maker](int64_t length, torch::Device device) {
        return maker(length, torch::TensorOptions().dtype(torch::kFloat32).device(device));
    };
}
}

WindowFunction hannWindowFunction()
{
    return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::hann_window(n, o); });
}

std::optional<WindowFunction> windowFunctionByName(const std::string& name)
{
    if (name == "hann")
        return hannWindowFunction();
    if (name == "hamming")
        return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::hamming_window(n, o); });
    if (name == "blackman")
        return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::blackman_window(n, o); });
    if (name == "bartlett")
        return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::bartlett_window(n, o); });
    return std::nullopt;
}

WindowFunction libraryWindowFunction(const std::string& name, const NamedOptions& options)
{
    const auto owner = "window " + name;
    if (name == "hann_window" || name == "blackman_window" || name == "bartlett_window")
    {
        checkOptionNames(options, owner, { "periodic" });
        const auto periodic = optionBool(options, owner, "periodic", true);
        if (name == "hann_window")
            return makeWindow(
                [periodic](int64_t n, const torch::TensorOptions& o) { return torch::hann_window(n, periodic, o); });
        if (name == "blackman_window")
            return makeWindow([periodic](int64_t n, const torch::TensorOptions& o) {
                return torch::blackman_window(n, periodic, o);
            });
        return makeWindow(
            [periodic](int64_t n, const torch::TensorOptions& o) { return torch::bartlett_window(n, periodic, o); });
    }
    if (name == "hamming_window")
    {
        checkOptionNames(options, owner, { "periodic", "alpha", "beta" });
        const auto periodic = optionBool(options, owner, "periodic", true);
        const auto alpha = optionNumber(options, owner, "alpha", 0.54);
        const auto beta = optionNumber(options, owner, "beta", 0.46);
        return makeWindow([periodic, alpha, beta](int64_t n, const torch::TensorOptions& o) {
            return torch::hamming_window(n, periodic, alpha, beta, o);
        });
    }
    if (name == "kaiser_window")
    {
        checkOptionNames(options, owner, { "periodic", "beta" });
        const auto periodic = optionBool(options, owner, "periodic", true);
        const auto beta = optionNumber(options, owner, "beta", 12.0);
        return makeWindow([periodic, beta](int64_t n, const torch::TensorOptions& o) {
            return torch::kaiser_window(n, periodic, beta, o);
        });
    }
    throw std::invalid_argument(
        "unknown window '" + name
        + "' (known: hann_window, hamming_window, blackman_window, bartlett_window, kaiser_window)");
}

void checkPadMode(const std::string& padMode)
{
    if (padMode != "reflect" && padMode != "constant" && padMode != "replicate" && padMode != "circular")
        throw std::invalid_argument("unknown pad mode '" + padMode
                                    + "' (known: reflect, constant, replicate, circular)");
}

namespace
{
// Frames per piece of a row's transform on one compute thread.
constexpr int64_t transformPieceFrames = 16;

// The centred transform of each row as pieces of frames on the compute
// threads (the step's helpers, on a thread that shares its work): the signal
// mirrored once, then every piece transformed uncentred from its own stretch
// of it, which is the library's centred transform frame for frame.
torch::Tensor framedSpectrogram(const torch::Tensor& signal, const SpectrogramOptions& options,
                                const torch::Tensor& window)
{
    namespace F = torch::nn::functional;
    const auto n = options.fftSize, hop = options.hopSize;
    const auto padded =
        F::pad(signal.unsqueeze(0), F::PadFuncOptions({ n / 2, n / 2 }).mode(torch::kReflect)).squeeze(0);
    const auto rows = signal.size(0);
    const auto frames = 1 + (padded.size(-1) - n) / hop;
    auto out =
        torch::empty({ rows, n / 2 + 1, frames }, signal.options().dtype(c10::toComplexType(signal.scalar_type())));
    const auto piecesPerRow = (frames + transformPieceFrames - 1) / transformPieceFrames;
    forRangesOfSharedWork(0, rows * piecesPerRow, [&](int64_t first, int64_t last) {
        for (int64_t p = first; p < last; ++p)
        {
            const auto row = p / piecesPerRow;
            const auto f0 = (p % piecesPerRow) * transformPieceFrames;
            const auto count = std::min(transformPieceFrames, frames - f0);
            const auto stretch = padded[row].narrow(0, f0 * hop, (count - 1) * hop + n);
            out[row]
                .narrow(1, f0, count)
                .copy_(torch::stft(stretch, n, hop, options.windowLength, window,
                                   /*center=*/false, "reflect", options.normalized,
                                   /*onesided=*/true, /*return_complex=*/true));
        }
    });
    return out;
}
}

torch::Tensor forwardSpectrogram(const torch::Tensor& signal, const SpectrogramOptions& options,
                                 const torch::Tensor& window)
{
    Float32Section float32;
    // Without gradients, where the library would transform every frame on
    // one thread.
    if (!at::GradMode::is_enabled() && signal.dim() == 2 && signal.device().is_cpu() && options.center
        && options.padMode == "reflect" && options.hopSize > 0 && signal.size(-1) > options.fftSize / 2
        && signal.size(0) > 0 && window.size(0) == options.windowLength)
        return framedSpectrogram(signal, options, window.to(signal.dtype()));
    return torch::stft(signal, options.fftSize, options.hopSize, options.windowLength, window.to(signal.dtype()),
                       options.center, options.padMode, options.normalized,
                       /*onesided=*/true, /*return_complex=*/true);
}

torch::Tensor centredWindow(const torch::Tensor& window, int64_t fftSize)
{
    if (window.size(0) >= fftSize)
        return window;
    const auto left = (fftSize - window.size(0)) / 2;
    return torch::constant_pad_nd(window, { left, fftSize - window.size(0) - left });
}

torch::Tensor forwardSpectrogramFrames(const torch::Tensor& signal, const SpectrogramOptions& options,
                                       const torch::Tensor& window)
{
    const auto n = options.fftSize, hop = options.hopSize;
    if ((at::GradMode::is_enabled() && signal.requires_grad()) || signal.dim() != 2 || !signal.device().is_cpu()
        || !options.center || options.padMode != "reflect" || hop <= 0 || signal.size(-1) <= n / 2
        || signal.size(0) == 0 || window.size(0) != options.windowLength || window.size(0) > n)
        return forwardSpectrogram(signal, options, window).transpose(1, 2);
    Float32Section float32;
    torch::NoGradGuard noGradient;
    namespace F = torch::nn::functional;
    const auto padded =
        F::pad(signal.unsqueeze(0), F::PadFuncOptions({ n / 2, n / 2 }).mode(torch::kReflect)).squeeze(0);
    const auto w = centredWindow(window.to(signal.dtype()), n);
    const auto rows = signal.size(0);
    const auto frames = 1 + (padded.size(-1) - n) / hop;
    auto out =
        torch::empty({ rows, frames, n / 2 + 1 }, signal.options().dtype(c10::toComplexType(signal.scalar_type())));
    const auto piecesPerRow = (frames + transformPieceFrames - 1) / transformPieceFrames;
    // The library's normalisation codes: none, or by the root of the size.
    const int64_t normalization = options.normalized ? 1 : 0;
    forRangesOfSharedWork(0, rows * piecesPerRow, [&](int64_t first, int64_t last) {
        auto windowed = torch::empty({ transformPieceFrames, n }, padded.options());
        for (int64_t p = first; p < last; ++p)
        {
            const auto row = p / piecesPerRow;
            const auto f0 = (p % piecesPerRow) * transformPieceFrames;
            const auto count = std::min(transformPieceFrames, frames - f0);
            auto piece = windowed.narrow(0, 0, count);
            at::mul_out(piece, padded[row].narrow(0, f0 * hop, (count - 1) * hop + n).unfold(0, n, hop), w);
            out[row].narrow(0, f0, count).copy_(at::_fft_r2c(piece, { 1 }, normalization, /*onesided=*/true));
        }
    });
    return out;
}

namespace
{
// Frames (rows x frames x n) summed hop samples apart: rows x ((frames - 1) hop + n).
// Its backward reads each frame's gradient as a view of the sum's, where the
// sum's own slices would zero and copy a tensor as large as the frames per slab.
class OverlapAdd : public torch::autograd::Function<OverlapAdd>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& frames, int64_t hop)
    {
        const auto rows = frames.size(0), count = frames.size(1), n = frames.size(2);
        const auto slabs = n / hop;
        auto sum = torch::zeros({ rows, count + slabs - 1, hop }, frames.options());
        const auto slabbed = frames.reshape({ rows, count, slabs, hop });
        for (int64_t j = 0; j < slabs; ++j)
            sum.narrow(1, j, count).add_(slabbed.select(2, j));
        context->saved_data["n"] = n;
        context->saved_data["hop"] = hop;
        return sum.view({ rows, -1 });
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list gradients)
    {
        const auto n = context->saved_data["n"].toInt();
        const auto hop = context->saved_data["hop"].toInt();
        return { gradients[0].unfold(1, n, hop), torch::Tensor() };
    }
};

// The library's inverse real transform of the last dimension (normalised by
// the size) on FrameFourierTransform, with the library's gradient: the
// one-sided transform of the output's gradient over the size, the bins
// between the ends doubled.
class FrameInverse : public torch::autograd::Function<FrameInverse>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& spectra, int64_t n)
    {
        context->saved_data["n"] = n;
        const auto input = spectra.contiguous();
        auto shape = input.sizes().vec();
        shape.back() = n;
        auto frames = torch::empty(shape, input.options().dtype(torch::kFloat32));
        FrameFourierTransform::shared(n)->inverse(reinterpret_cast<const float*>(input.data_ptr()),
                                                  input.numel() / input.size(-1), frames.data_ptr<float>());
        // A power of two: the scaling is exact.
        return frames.mul_(1.0 / static_cast<double>(n));
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list gradients)
    {
        const auto n = context->saved_data["n"].toInt();
        const auto gradient = gradients[0].contiguous();
        auto shape = gradient.sizes().vec();
        shape.back() = n / 2 + 1;
        auto spectra = torch::empty(shape, gradient.options().dtype(torch::kComplexFloat));
        FrameFourierTransform::shared(n)->forward(gradient.data_ptr<float>(), gradient.numel() / n,
                                                  reinterpret_cast<float*>(spectra.data_ptr()));
        spectra.mul_(1.0 / static_cast<double>(n));
        spectra.narrow(-1, 1, n / 2 - 1).mul_(2.0);
        return { spectra, torch::Tensor() };
    }
};

// torch::fft::irfft(spectra, n) over the last dimension.
torch::Tensor inverseFrames(const torch::Tensor& spectra, int64_t n)
{
    if (FrameFourierTransform::shared(n) && spectra.scalar_type() == torch::kComplexFloat && spectra.device().is_cpu()
        && spectra.size(-1) == n / 2 + 1 && spectra.numel() > 0)
        return FrameInverse::apply(spectra, n);
    return torch::fft::irfft(spectra, n);
}

// Overlap-add inverse for hops that divide the transform size: the frames are
// summed as fftSize / hopSize shifted slabs, which is many times faster than
// the library's generic fold and gives the same result.
torch::Tensor overlapAddInverse(const torch::Tensor& spectrum, const SpectrogramOptions& options,
                                const torch::Tensor& window, std::optional<int64_t> length)
{
    const auto n = options.fftSize;
    const auto hop = options.hopSize;
    const auto rows = spectrum.size(0);
    const auto frames = spectrum.size(2);
    const auto slabs = n / hop;
    auto realType = c10::toRealValueType(spectrum.scalar_type());

    auto w = window.to(spectrum.device(), realType);
    if (w.size(0) < n)
    {
        const auto left = (n - w.size(0)) / 2;
        w = torch::constant_pad_nd(w, { left, n - w.size(0) - left });
    }
    auto input = options.normalized ? spectrum * std::sqrt(static_cast<double>(n)) : spectrum;

    auto envelope = torch::zeros({ frames + slabs - 1, hop }, w.options());
    auto squared = (w * w).reshape({ slabs, hop });
    for (int64_t j = 0; j < slabs; ++j)
        envelope.narrow(0, j, frames).add_(squared[j]);
    // Without a length the padding of the first and last frame is cut off;
    // with one, samples up to the end of the last frame may be used.
    const auto outLength = length.value_or(hop * (frames - 1));
    const auto kept = std::min(outLength, (frames + slabs - 1) * hop - n / 2);
    auto norm = envelope.reshape({ -1 }).narrow(0, n / 2, kept);
    TORCH_CHECK(kept == 0 || norm.abs().min().item<double>() > 1e-11,
                "inverse transform: the window's overlap-add is zero somewhere; the signal cannot be restored");

    if (at::GradMode::is_enabled())
    {
        const auto segments = inverseFrames(input.transpose(1, 2), n) * w;
        auto out = OverlapAdd::apply(segments, hop).narrow(1, n / 2, kept) / norm;
        if (outLength > kept)
            out = torch::constant_pad_nd(out, { 0, outLength - kept });
        return out;
    }

    // Without gradients the threads take pieces of a row's frames, summed
    // while still in the cache. The few sums a piece shares with the next
    // are finished by whichever of the two is done last, adding in the
    // order a single pass over the row does: the samples do not depend on
    // the pieces.
    const auto pieceFrames = std::max<int64_t>(64, slabs);
    const auto overlap = slabs - 1;
    const auto pieces = (frames + pieceFrames - 1) / pieceFrames;
    auto out = torch::empty({ rows, outLength }, w.options());
    out.narrow(1, kept, outLength - kept).zero_();
    // Per piece: its part of the sums it shares with the next piece, and
    // its first frames' windowed samples, which the next piece's sums lack.
    auto tails = torch::empty({ rows, pieces, overlap, hop }, w.options());
    auto heads = torch::empty({ rows, pieces, overlap, n }, w.options());
    std::vector<std::atomic<int>> piecesDone(static_cast<size_t>(rows * pieces));
    const auto windowValues = w.contiguous();
    // Sums [first, end) of row r (hop samples each) divided into the output.
    const auto finish = [&](int64_t r, int64_t first, int64_t end, const torch::Tensor& sums) {
        const auto from = std::max<int64_t>(0, first * hop - n / 2);
        const auto to = std::min<int64_t>(kept, end * hop - n / 2);
        if (to <= from)
            return;
        auto samples = out[r].narrow(0, from, to - from);
        at::div_out(samples, sums.reshape({ -1 }).narrow(0, from - (first * hop - n / 2), to - from),
                    norm.narrow(0, from, to - from));
    };
    // The sums piece q (> 0) of row r shares with piece q - 1: that piece's
    // part, then each of piece q's frames from the latest back.
    const auto finishShared = [&](int64_t r, int64_t q) {
        const auto f0 = q * pieceFrames;
        const auto count = std::min(pieceFrames, frames - f0);
        auto shared = tails[r][q - 1].clone();
        AT_DISPATCH_FLOATING_TYPES(shared.scalar_type(), "inverse transform", [&] {
            auto* sums = shared.data_ptr<scalar_t>();
            const auto* head = heads[r][q].data_ptr<scalar_t>();
            for (int64_t g = 0; g < overlap; ++g)
                for (int64_t j = std::max<int64_t>(0, g - count + 1); j <= g; ++j)
                {
                    const auto* frame = head + (g - j) * n + j * hop;
                    for (int64_t k = 0; k < hop; ++k)
                        sums[g * hop + k] += frame[k];
                }
        });
        finish(r, f0, f0 + overlap, shared);
    };
    forEachPieceInCallerModes(rows * pieces, [&](int64_t p) {
        const auto r = p / pieces, q = p % pieces;
        const auto f0 = q * pieceFrames;
        const auto count = std::min(pieceFrames, frames - f0);
        const bool last = q == pieces - 1;
        auto segments = torch::fft::irfft(input[r].narrow(1, f0, count).transpose(0, 1), n).contiguous();
        torch::Tensor sum;
        const auto headFrames = std::min(overlap, count);
        if (segments.scalar_type() == torch::kFloat32)
        {
            // Windowed and summed in one pass over the frames.
            sum = torch::empty({ count + overlap, hop }, w.options());
            windowedOverlapAdd(segments.data_ptr<float>(), windowValues.data_ptr<float>(), count, n, hop,
                               sum.data_ptr<float>());
            if (q > 0)
            {
                auto head = heads[r][q].narrow(0, 0, headFrames);
                at::mul_out(head, segments.narrow(0, 0, headFrames), w);
            }
        }
        else
        {
            sum = torch::zeros({ count + overlap, hop }, w.options());
            segments.mul_(w);
            const auto slabbed = segments.view({ count, slabs, hop });
            for (int64_t j = 0; j < slabs; ++j)
                sum.narrow(0, j, count).add_(slabbed.select(1, j));
            if (q > 0)
                heads[r][q].narrow(0, 0, headFrames).copy_(segments.narrow(0, 0, headFrames));
        }
        if (!last)
            tails[r][q].copy_(sum.narrow(0, count, overlap));
        // The sums no other piece adds to.
        const auto first = q == 0 ? f0 : f0 + overlap;
        const auto end = last ? f0 + count + overlap : f0 + count;
        if (first < end)
            finish(r, first, end, sum.narrow(0, first - f0, end - first));
        // Piece k's counter counts the done pieces of its shared sums with
        // piece k - 1; the second to finish adds them up.
        if (q > 0 && piecesDone[static_cast<size_t>(p)].fetch_add(1, std::memory_order_acq_rel) == 1)
            finishShared(r, q);
        if (!last && piecesDone[static_cast<size_t>(p + 1)].fetch_add(1, std::memory_order_acq_rel) == 1)
            finishShared(r, q + 1);
    });
    return out;
}
}

torch::Tensor inverseSpectrogram(const torch::Tensor& spectrum, const SpectrogramOptions& options,
                                 const torch::Tensor& window, std::optional<int64_t> length)
{
    Float32Section float32;
    if (options.center && spectrum.dim() == 3 && options.hopSize > 0 && options.fftSize % options.hopSize == 0
        && spectrum.size(1) == options.fftSize / 2 + 1 && window.size(0) <= options.fftSize && spectrum.size(2) > 0)
        return overlapAddInverse(spectrum, options, window, length);
    return libraryInverseSpectrogram(spectrum, options, window, length);
}

torch::Tensor libraryInverseSpectrogram(const torch::Tensor& spectrum, const SpectrogramOptions& options,
                                        const torch::Tensor& window, std::optional<int64_t> length)
{
    c10::optional<int64_t> outLength;
    if (length)
        outLength = *length;
    return torch::istft(spectrum, options.fftSize, options.hopSize, options.windowLength,
                        window.to(c10::toRealValueType(spectrum.scalar_type())), options.center, options.normalized,
                        /*onesided=*/true, outLength, /*return_complex=*/false);
}
}
