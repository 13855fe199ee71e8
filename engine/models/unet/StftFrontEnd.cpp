/*
 * Converts audio into real/imaginary spectrogram planes and back, and settles which device does
 * the work. Both public calls ask computeDevice for a working device, move the input there, run
 * the private transform and bring the result back to the caller's device. The base class works
 * where the input lives, while the fallback variant overrides that choice with an answer from a
 * support table, by default one shared by the process. All size and window checks that do not
 * depend on the input sit in the constructor, so the transforms themselves check only tensor
 * shapes.
 */
#include "models/unet/StftFrontEnd.h"

#include <stdexcept>

#include "models/common/SpectrogramTransform.h"
#include "models/common/ModelOptionReader.h"

namespace pexora
{
namespace
{
// Part of the message the library gives for an operation a backend lacks.
const std::string unsupportedOperationText = "not currently implemented for";

// Both directions take their settings from here, so the inverse undoes the same transform the
// forward ran.
SpectrogramOptions transformOptions(const StftFrontEnd& f)
{
    SpectrogramOptions o;
    o.fftSize = f.fft_size;
    o.hopSize = f.hop_size;
    o.windowLength = f.fft_size;
    o.normalized = false;
    return o;
}

// The inverse divides by the overlap-added squared window: it must not vanish.
// A sample of a long signal sees the window's squares at its offset within a
// hop and every hop from there, so one fold of the padded window is the sum.
void checkInvertible(const torch::Tensor& window, int64_t hop)
{
    const auto n = window.size(0);
    // Rounded up so that a window that is not a whole number of hops still fits: 10 samples at a
    // hop of 4 give 3 periods, with the last 2 of the 12 slots left zero.
    const auto periods = (n + hop - 1) / hop;
    auto squared = torch::zeros({ periods * hop }, window.options());
    squared.narrow(0, 0, n).copy_(window * window);
    // Each column is one offset within a hop. A periodic Hann window of 4 has squares 0, 0.25, 1,
    // 0.25: a hop of 2 sums to 1 and 0.5 and passes, a hop of 4 leaves the 0 alone and is refused.
    auto perSample = squared.reshape({ periods, hop }).sum(0);
    if (perSample.min().item<double>() <= 1e-11)
        throw std::invalid_argument("STFT front end: a hop of " + std::to_string(hop)
                                    + " samples leaves gaps the window of " + std::to_string(n)
                                    + " samples cannot invert");
}

// Runs a tiny forward transform and drops the result; only whether the call throws matters to the
// support table.
void defaultProbe(const torch::Device& device)
{
    auto signal = torch::ones({ 1, 64 }, torch::TensorOptions().device(device));
    auto window = torch::hann_window(16, /*periodic=*/true, torch::TensorOptions().device(device));
    torch::stft(signal, 16, 4, 16, window, /*center=*/true, "reflect", false, true, /*return_complex=*/true);
}
}

StftFrontEnd::StftFrontEnd(const StftFrontEndOptions& options)
    : fft_size(options.fft_size), hop_size(options.hop_size), kept_bins(options.kept_bins)
{
    // Checked before the window is made, as its length is fft_size.
    if (fft_size < 2 || fft_size > maxFftSize)
        throw std::invalid_argument("STFT front end: fft_size must lie between 2 and " + std::to_string(maxFftSize)
                                    + ", got " + std::to_string(fft_size));
    if (hop_size < 1 || hop_size > fft_size)
        throw std::invalid_argument("STFT front end: hop_size must lie between 1 and fft_size, got "
                                    + std::to_string(hop_size));
    stft_window = torch::hann_window(fft_size, /*periodic=*/true);
    // A real signal's spectrum has fft_size / 2 + 1 distinct bins, so an fft_size of 2048 allows
    // kept_bins up to 1025.
    if (kept_bins < 1 || kept_bins > binCount())
        throw std::invalid_argument("STFT front end: kept_bins must lie between 1 and " + std::to_string(binCount())
                                    + " (fft_size / 2 + 1), got " + std::to_string(kept_bins));
    checkInvertible(stft_window, hop_size);
}

torch::Tensor StftFrontEnd::operator()(const torch::Tensor& x)
{
    const auto device = x.device();
    const auto working = computeDevice(device);
    return forwardOn(x.to(working), working).to(device);
}

torch::Tensor StftFrontEnd::inverse(const torch::Tensor& x)
{
    const auto device = x.device();
    const auto working = computeDevice(device);
    return inverseOn(x.to(working), working).to(device);
}

torch::Tensor StftFrontEnd::forwardOn(const torch::Tensor& x, const torch::Device& device)
{
    TORCH_CHECK(x.dim() >= 2, "STFT front end: audio needs (channels, samples) axes, got ", x.sizes());
    auto batch = x.sizes().vec();
    const auto channels = batch[batch.size() - 2];
    const auto samples = batch.back();
    batch.resize(batch.size() - 2);
    // Batch and channel axes are folded into one row axis R for the transform and unfolded again
    // below.
    auto spectrum = forwardSpectrogram(x.reshape({ -1, samples }), transformOptions(*this), stft_window.to(device));
    const auto frames = spectrum.size(-1);
    // The real/imaginary axis is put right behind R, so the reshape lays out each channel's two
    // planes side by side. Audio (4, 2, T) with 1025 bins goes through (8, 2, 1025, N) to (4, 4,
    // 1025, N) before the upper bins are cut.
    auto planes = torch::view_as_real(spectrum).permute({ 0, 3, 1, 2 }); // (R, 2, F, N)
    auto shape = batch;
    shape.insert(shape.end(), { channels * 2, -1, frames });
    return planes.reshape(shape).narrow(-2, 0, kept_bins);
}

torch::Tensor StftFrontEnd::inverseOn(const torch::Tensor& x, const torch::Device& device)
{
    TORCH_CHECK(x.dim() >= 3, "STFT front end: spectrogram needs (planes, bins, frames) axes, got ", x.sizes());
    auto batch = x.sizes().vec();
    const auto planes = batch[batch.size() - 3];
    const auto bins = batch[batch.size() - 2];
    const auto frames = batch.back();
    batch.resize(batch.size() - 3);
    TORCH_CHECK(planes % 2 == 0, "STFT front end: spectrogram planes come in real/imaginary pairs, got ", planes);
    TORCH_CHECK(bins <= binCount(), "STFT front end: spectrogram has ", bins, " bins, more than the ", binCount(),
                " of the transform");
    // Bins dropped by the forward call come back as zeros above the given ones: 1024 of 1025 bins
    // get one zero row, a full spectrogram gets an empty pad.
    auto padShape = x.sizes().vec();
    padShape[padShape.size() - 2] = binCount() - bins;
    auto full = torch::cat({ x, torch::zeros(padShape, x.options()) }, -2);
    // A complex view needs each real/imaginary pair adjacent in memory on the last axis, hence the
    // permute and the contiguous copy.
    auto pairs = full.reshape({ -1, 2, binCount(), frames }).permute({ 0, 2, 3, 1 }).contiguous();
    // Types other than double, such as half precision, are computed in float32; the return
    // converts the audio back to the input's type.
    auto spectrum = torch::view_as_complex(pairs.scalar_type() == torch::kDouble ? pairs : pairs.to(torch::kFloat32));
    auto audio = inverseSpectrogram(spectrum, transformOptions(*this), stft_window.to(device), std::nullopt);
    auto shape = batch;
    shape.insert(shape.end(), { planes / 2, -1 });
    return audio.reshape(shape).to(x.scalar_type());
}

StftDeviceSupport::StftDeviceSupport(c10::DeviceType probedType_, torch::Device fallbackDevice_, Probe probe_)
    : probedType(probedType_), fallbackDevice(fallbackDevice_), probe(std::move(probe_))
{
}

// Answers from the table if it can and probes otherwise, whatever the device's type; the filter on
// probedType is applied by checkStftSupport. Keys are device strings, so a device named with and
// without an index has two entries.
bool StftDeviceSupport::is_stft_supported_on_device(const torch::Device& device)
{
    const auto key = device.str();
    if (auto known = stft_support_by_device.find(key); known != stft_support_by_device.end())
        return known->second;
    try
    {
        probe(device);
    }
    catch (const c10::Error& e)
    {
        // Rethrowing before the table is written keeps a passing failure, such as running out of
        // memory, from marking the device for good.
        if (std::string(e.what()).find(unsupportedOperationText) == std::string::npos)
            throw;
        stft_support_by_device[key] = false;
        return false;
    }
    stft_support_by_device[key] = true;
    return true;
}

StftDeviceSupport& processStftDeviceSupport()
{
    // Built on the first call and kept until the process ends, so front ends using the default
    // share its probe results.
    static StftDeviceSupport support(c10::DeviceType::MPS, torch::kCPU, defaultProbe);
    return support;
}

bool is_stft_supported_on_device(const torch::Device& device)
{
    return processStftDeviceSupport().is_stft_supported_on_device(device);
}

StftFrontEndWithFallback::StftFrontEndWithFallback(const StftFrontEndOptions& options, StftDeviceSupport& support_)
    : StftFrontEnd(options), support(support_)
{
}

bool StftFrontEndWithFallback::checkStftSupport(const torch::Device& device)
{
    if (needs_fallback)
        return *needs_fallback;
    // Devices of other types count as supported without being tried.
    if (device.type() == support.probedType)
        needs_fallback = !support.is_stft_supported_on_device(device);
    else
        needs_fallback = false;
    return *needs_fallback;
}

torch::Device StftFrontEndWithFallback::computeDevice(const torch::Device& device)
{
    return checkStftSupport(device) ? support.fallbackDevice : device;
}

StftFrontEndOptions readStftFrontEndOptions(ModelOptionReader& audio)
{
    StftFrontEndOptions o;
    audio.require("fft_size", o.fft_size);
    audio.require("hop_size", o.hop_size);
    audio.require("kept_bins", o.kept_bins);
    return o;
}
}
