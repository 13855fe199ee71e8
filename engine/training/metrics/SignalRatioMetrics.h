#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

#include "training/NameRegistry.h"
#include "training/metrics/Metric.h"
#include "training/metrics/SignalRatios.h"

namespace pexora
{
// The mean of a signal ratio over every item since the last reset; states
// `ratio_total` and `item_count`. Nothing accumulated: NaN.
class SignalRatioMetric : public Metric
{
public:
    explicit SignalRatioMetric(SignalRatioFunction ratio_fn);
    void update(const torch::Tensor& estimate, const torch::Tensor& target) override;
    torch::Tensor compute() override;

private:
    SignalRatioFunction ratio_fn;
};

// The ready metrics by class name: "SignalNoiseRatio",
// "ScaleInvariantSignalNoiseRatio", "ScaleInvariantSignalDistortionRatio",
// "SignalDistortionRatio"; none takes options.
const NameRegistry<Metric>& signalRatioMetrics();

// A ready signal-distortion metric whose window errors are ignored; computes
// the NaN placeholder while nothing was accumulated.
class GuardedSignalRatio : public SignalRatioMetric
{
public:
    GuardedSignalRatio();
    void update(const torch::Tensor& estimate, const torch::Tensor& target) override;
    torch::Tensor compute() override;
};

// Cuts estimate and target into windows of `chunk_length` samples every
// `chunk_hop` (default: chunk_length), evaluates `ratio_fn` per window, keeps
// the finite windows and adds each item's median over them. compute: the mean
// per-item value; NaN with nothing accumulated.
class ChunkedSignalRatio : public Metric
{
public:
    ChunkedSignalRatio(SignalRatioFunction ratio_fn, int64_t chunk_length, std::optional<int64_t> chunk_hop = {},
                       bool flag = false);
    void update(const torch::Tensor& estimate, const torch::Tensor& target) override;
    torch::Tensor compute() override;

    const int64_t chunk_length;
    const int64_t chunk_hop;

private:
    SignalRatioFunction ratio_fn;
};

struct ChunkOptions
{
    int64_t chunk_length = 0;
    std::optional<int64_t> chunk_hop;
    bool flag = false;
    // chunk_length required; chunk_hop and flag optional.
    static ChunkOptions read(const YAML::Node& kwargs, const std::string& owner);
};

// Windowed signal_noise_ratio, scale_invariant_signal_noise_ratio,
// scale_invariant_signal_distortion_ratio and signal_distortion_ratio.
class ChunkedSignalRatioA : public ChunkedSignalRatio
{
public:
    explicit ChunkedSignalRatioA(const ChunkOptions& options);
};
class ChunkedSignalRatioB : public ChunkedSignalRatio
{
public:
    explicit ChunkedSignalRatioB(const ChunkOptions& options);
};
class ChunkedSignalRatioC : public ChunkedSignalRatio
{
public:
    explicit ChunkedSignalRatioC(const ChunkOptions& options);
};
class ChunkedSignalRatioD : public ChunkedSignalRatio
{
public:
    explicit ChunkedSignalRatioD(const ChunkOptions& options);
};

// The family's metrics by class name: GuardedSignalRatio and
// ChunkedSignalRatioA to D. Configurations search signalRatioMetrics() first.
const NameRegistry<Metric>& metricsPackage();
}
