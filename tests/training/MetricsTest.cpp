/*
 * Checks signal ratio metrics on tiny tensors whose results can be worked out by hand. The chunked
 * metric cuts the target into windows, calls a ratio function on them, then takes the median per
 * item and the mean over items; fake ratio functions show which windows it asks for and what
 * happens when one throws. The real ratios, a guarded metric and metrics built by name from
 * registries follow. WindowError links them: a ratio throws it for a silent target, and the
 * metrics leave that window or update out of their result.
 */
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <cmath>

#include "service/SeparationQuality.h"
#include "training/metrics/SignalRatioMetrics.h"

using namespace pexora;

namespace
{
// Records the windows it is asked about by their first target sample; throws
// the window error on a target starting with -1.
struct WindowLog
{
    // Filled before the throw, so a window that fails is recorded as well.
    std::vector<double> starts;
    SignalRatioFunction function()
    {
        // The function keeps a pointer to this log, so the log must outlive the metric that calls
        // it; the tests declare the log first.
        return [this](const torch::Tensor& estimated, const torch::Tensor& reference) {
            const double first = reference.select(-1, 0).flatten()[0].item<double>();
            starts.push_back(first);
            if (first < 0)
                throw WindowError("silent");
            // For equal signals the difference is zero, which leaves the window's first sample as
            // its value, one per leading position.
            return (estimated - reference).select(-1, 0) + first;
        };
    }
};
}

TEST(ChunkedSignalRatio, WindowsFitInsideTheTargetWithOrWithoutHop)
{
    struct Case
    {
        int64_t length;
        std::optional<int64_t> hop;
        std::vector<double> starts;
    };
    const auto samples = torch::arange(10, torch::kDouble).reshape({ 1, 10 });
    // Without a hop the windows lie end to end: length 4 over 10 samples starts at 0 and 4, as a
    // window at 8 would need 12 samples. Length 12 fits nowhere, so the function is not called.
    for (const auto& c : std::vector<Case> {
             { 4, std::nullopt, { 0, 4 } }, { 4, 2, { 0, 2, 4, 6 } }, { 12, std::nullopt, {} }, { 3, 3, { 0, 3, 6 } } })
    {
        WindowLog log;
        ChunkedSignalRatio metric(log.function(), c.length, c.hop);
        // A longer estimate: its extra samples are never used.
        metric.update(torch::cat({ samples, torch::ones({ 1, 5 }, torch::kDouble) }, 1), samples);
        EXPECT_EQ(log.starts, c.starts) << c.length;
    }
}

TEST(ChunkedSignalRatio, MedianPerItemMeanOverItemsAndDroppedWindows)
{
    // Per window: the target's first sample; -1 raises the window error, a
    // window starting at 2 gives infinity and is dropped as unusable.
    WindowLog log;
    auto infinite = [&](const torch::Tensor& e, const torch::Tensor& t) {
        // For a target of -1 this call throws, so the test for 2 below is not reached.
        auto v = log.function()(e, t);
        return t.select(-1, 0).flatten()[0].item<double>() == 2 ? v * INFINITY : v;
    };
    ChunkedSignalRatio metric(infinite, 1);
    const auto target = torch::tensor({ 0.0, -1.0, 2.0, 4.0, 5.0 }, torch::kDouble).reshape({ 1, 5 });
    metric.update(target, target);
    // Windows 0, 4, 5 remain: median 4.
    EXPECT_DOUBLE_EQ(metric.compute().item<double>(), 4.0);
    // This item has the single window 4, so the mean over both items is (4 + 4) / 2.
    metric.update(target.narrow(1, 3, 1), target.narrow(1, 3, 1));
    EXPECT_DOUBLE_EQ(metric.compute().item<double>(), 4.0);

    // No usable window: nothing changes.
    metric.update(target.narrow(1, 1, 1), target.narrow(1, 1, 1));
    // The two earlier updates counted one item each; the one whose lone window is -1 added none.
    EXPECT_EQ(metric.state("item_count").item<int64_t>(), 2);

    // After a reset there are no items to average, and the result is NaN rather than zero.
    metric.reset();
    EXPECT_TRUE(std::isnan(metric.compute().item<double>()));
}

TEST(ChunkedSignalRatio, OtherErrorsLeaveTheStatesUnchanged)
{
    int calls = 0;
    ChunkedSignalRatio metric(
        [&](const torch::Tensor& e, const torch::Tensor&) {
            // The third call follows two that succeeded, so a metric that stored results window by
            // window would leave a partial count behind.
            if (++calls == 3)
                throw std::runtime_error("broken");
            return e.select(-1, 0);
        },
        1);
    const auto signal = torch::ones({ 2, 4 });
    EXPECT_THROW(metric.update(signal, signal), std::runtime_error);
    EXPECT_EQ(metric.state("item_count").item<int64_t>(), 0);
    // A hop of 0 would never move the window on, so the constructor refuses it.
    EXPECT_THROW(ChunkedSignalRatio(signal_noise_ratio, 4, 0), std::invalid_argument);
}

TEST(SignalRatios, KnownValuesSilentReferencesAndTheEngineMeasure)
{
    const auto target = torch::tensor({ 1.0, 2.0, 3.0, 4.0 }).reshape({ 1, 4 });
    const auto estimate = torch::tensor({ 1.0, 2.0, 3.0, 5.0 }).reshape({ 1, 4 });
    // The target's energy is 1 + 4 + 9 + 16 = 30 and the error's is 1.
    EXPECT_NEAR(signal_noise_ratio(estimate, target).item<double>(), 10 * std::log10(30.0), 1e-4);
    // Projected onto the estimate: 10 log10(82.571).
    EXPECT_NEAR(scale_invariant_signal_distortion_ratio(estimate, target).item<double>(), 19.168, 1e-3);
    // The engine's measure takes the target first, the ratio functions take the estimate first.
    EXPECT_NEAR(signal_distortion_ratio(estimate, target).item<double>(), sdr(target, estimate).item<double>(), 1e-6);
    // Scale does not matter to the scale-invariant ratios.
    EXPECT_NEAR(scale_invariant_signal_noise_ratio(estimate * 3, target).item<double>(),
                scale_invariant_signal_noise_ratio(estimate, target).item<double>(), 1e-4);
    // One value per leading position.
    EXPECT_EQ(signal_noise_ratio(torch::ones({ 2, 3, 8 }), torch::ones({ 2, 3, 8 })).sizes(),
              torch::IntArrayRef({ 2, 3 }));

    const auto silent = torch::zeros({ 1, 4 });
    for (const auto& fn :
         { SignalRatioFunction(signal_noise_ratio), SignalRatioFunction(scale_invariant_signal_noise_ratio),
           SignalRatioFunction(scale_invariant_signal_distortion_ratio), SignalRatioFunction(signal_distortion_ratio) })
        EXPECT_THROW(fn(estimate, silent), WindowError);
}

TEST(GuardedSignalRatio, SwallowsOnlyTheWindowError)
{
    GuardedSignalRatio metric;
    EXPECT_TRUE(std::isnan(metric.compute().item<double>()));
    metric.update(torch::ones({ 1, 4 }), torch::zeros({ 1, 4 }));
    EXPECT_TRUE(std::isnan(metric.compute().item<double>()));
    // A length mismatch is a caller's mistake, not a silent window, so it must come through.
    EXPECT_THROW(metric.update(torch::ones({ 1, 4 }), torch::ones({ 1, 5 })), std::invalid_argument);
    const auto target = torch::tensor({ 1.0, 2.0, 3.0, 4.0 }).reshape({ 1, 4 });
    // The mean equals this one pair's ratio, so neither earlier update was counted.
    metric.update(target * 1.5, target);
    EXPECT_NEAR(metric.compute().item<double>(), sdr(target, target * 1.5).item<double>(), 1e-4);
}

TEST(MetricRegistries, ReadyMetricsFirstThenThePackage)
{
    const auto collection =
        MetricCollection({ { "snr", buildByName({ &signalRatioMetrics(), &metricsPackage() }, "SignalNoiseRatio", {}) },
                           { "chunked", buildByName({ &signalRatioMetrics(), &metricsPackage() }, "ChunkedSignalRatioD",
                                                    YAML::Load("{chunk_length: 2, flag: true}")) } });
    auto metrics = collection;
    // With twice the target as estimate, the error equals the target: a ratio of 1, or 0 dB, for
    // "snr".
    const auto target = torch::tensor({ 1.0, 2.0, 3.0, 4.0 }).reshape({ 1, 1, 4 });
    metrics.update(target * 2, target);
    const auto report = metrics.compute();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].first, "snr");
    EXPECT_NEAR(report[0].second.item<double>(), 0.0, 1e-4);
    EXPECT_EQ(report[1].first, "chunked");
    metrics.reset();
    EXPECT_TRUE(std::isnan(metrics.compute()[0].second.item<double>()));

    // Bad settings for a known name raise invalid_argument; a name found in neither registry
    // raises NameNotFound.
    EXPECT_THROW(buildByName({ &metricsPackage() }, "ChunkedSignalRatioA", YAML::Load("{flag: true}")),
                 std::invalid_argument);
    EXPECT_THROW(buildByName({ &metricsPackage() }, "ChunkedSignalRatioA", YAML::Load("{chunk_length: 2, hop: 1}")),
                 std::invalid_argument);
    EXPECT_THROW(buildByName({ &signalRatioMetrics(), &metricsPackage() }, "Accuracy", {}), NameNotFound);
}
