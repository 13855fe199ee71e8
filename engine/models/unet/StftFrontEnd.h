#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace pexora
{
// The audio options a front end reads (fft_size, hop_size, kept_bins).
struct StftFrontEndOptions
{
    int64_t fft_size = 0;
    int64_t hop_size = 0;
    int64_t kept_bins = 0;
};

// Turns audio (batch..., C, T) into real spectrogram planes
// (batch..., 2C, kept_bins, 1 + T / hop) and back. Plane 2c is the real part
// and plane 2c + 1 the imaginary part of channel c; bins run upward from 0.
// Holds no weights: its window is copied to the device of every call.
class StftFrontEnd
{
public:
    static constexpr int64_t maxFftSize = int64_t(1) << 20;

    // Refuses sizes that fail on every call: kept_bins outside 1..F, or a hop
    // the window cannot invert.
    explicit StftFrontEnd(const StftFrontEndOptions& options);
    virtual ~StftFrontEnd() = default;

    torch::Tensor operator()(const torch::Tensor& x);
    // (batch..., P, f, N) with f <= F -> (batch..., P / 2, hop * (N - 1)).
    torch::Tensor inverse(const torch::Tensor& x);

    int64_t binCount() const { return fft_size / 2 + 1; }

    int64_t fft_size;
    int64_t hop_size;
    torch::Tensor stft_window;
    int64_t kept_bins;

protected:
    // The device the transforms run on for an input on `device`.
    virtual torch::Device computeDevice(const torch::Device& device) { return device; }

private:
    torch::Tensor forwardOn(const torch::Tensor& x, const torch::Device& device);
    torch::Tensor inverseOn(const torch::Tensor& x, const torch::Device& device);
};

// Tells, once per device, whether the short-time transform runs there. Only
// devices of `probedType` are probed; a probe failing with the library's
// unsupported-operation error marks the device unsupported, any other error
// propagates and leaves the device unknown.
class StftDeviceSupport
{
public:
    using Probe = std::function<void(const torch::Device&)>;

    StftDeviceSupport(c10::DeviceType probedType, torch::Device fallbackDevice, Probe probe);

    bool is_stft_supported_on_device(const torch::Device& device);

    const c10::DeviceType probedType;
    const torch::Device fallbackDevice;
    std::map<std::string, bool> stft_support_by_device;

private:
    Probe probe;
};

// The process's support table: probes Apple-GPU devices, whose backends have
// lacked the transform, and falls back to the CPU.
StftDeviceSupport& processStftDeviceSupport();
bool is_stft_supported_on_device(const torch::Device& device);

// Front end that runs both transforms on the fallback device when the device
// of its first call cannot run them, and hands results back on the caller's
// device. The decision is taken once and kept.
class StftFrontEndWithFallback : public StftFrontEnd
{
public:
    explicit StftFrontEndWithFallback(const StftFrontEndOptions& options,
                                      StftDeviceSupport& support = processStftDeviceSupport());

    bool checkStftSupport(const torch::Device& device);

    std::optional<bool> needs_fallback;

protected:
    torch::Device computeDevice(const torch::Device& device) override;

private:
    StftDeviceSupport& support;
};

// Reads the front end's options from the audio section.
class ModelOptionReader;
StftFrontEndOptions readStftFrontEndOptions(ModelOptionReader& audioSection);
}
