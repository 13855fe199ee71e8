/*
 * Averages signal ratios over many batches, either over whole signals or over the median of short
 * windows. Both kinds keep a running double total and an integer item count, and divide only in
 * compute, so batches of different sizes weigh in by their number of items and copies can be
 * merged by summing. A reference that cannot be measured arrives as a WindowError from the ratio
 * function: SignalRatioMetric lets it through, GuardedSignalRatio drops the batch, and
 * ChunkedSignalRatio drops the window. Two registries build the metrics by name from YAML options.
 */
#include "training/metrics/SignalRatioMetrics.h"

#include <cmath>

#include "models/common/ModelOptionReader.h"

namespace pexora
{
namespace
{
torch::Tensor meanOf(const torch::Tensor& total, const torch::Tensor& count)
{
    // The integer count is promoted, so this is a true division: a total of 30 over 4 items gives
    // 7.5, and 0 over 0 gives NaN instead of an error.
    return (total / count).to(torch::kFloat);
}

std::shared_ptr<Metric> withoutOptions(const YAML::Node& kwargs, const std::string& name,
                                       std::function<std::shared_ptr<Metric>()> make)
{
    ModelOptionReader(kwargs, name).finish();
    return make();
}
}

SignalRatioMetric::SignalRatioMetric(SignalRatioFunction ratio_fn_) : ratio_fn(std::move(ratio_fn_))
{
    add_state("ratio_total", torch::tensor(0.0, torch::kDouble), StateReduction::Sum);
    add_state("item_count", torch::tensor(0, torch::kLong), StateReduction::Sum);
}

void SignalRatioMetric::update(const torch::Tensor& estimate, const torch::Tensor& target)
{
    // The ratio is evaluated before either state changes, so an exception leaves total and count
    // consistent. GuardedSignalRatio relies on this order.
    const auto values = ratio_fn(estimate, target).to(torch::kDouble);
    mutable_state("ratio_total") += values.sum().cpu();
    // Counts ratios, not batches: signals of shape 2 x 3 x 16000 add six.
    mutable_state("item_count") += values.numel();
}

torch::Tensor SignalRatioMetric::compute()
{
    return meanOf(state("ratio_total"), state("item_count"));
}

const NameRegistry<Metric>& signalRatioMetrics()
{
    using Factory = NameRegistry<Metric>::Factory;
    const auto ready = [](const char* name, SignalRatioFunction fn) -> std::pair<std::string, Factory> {
        // Captures by value, since the factory outlives this call; name points to a string literal
        // and stays valid.
        return { name, [name, fn](const YAML::Node& kwargs) {
                    return withoutOptions(kwargs, name, [fn] { return std::make_shared<SignalRatioMetric>(fn); });
                } };
    };
    static const NameRegistry<Metric> registry(
        "signal-ratio metrics", { ready("SignalNoiseRatio", signal_noise_ratio),
                                  ready("ScaleInvariantSignalNoiseRatio", scale_invariant_signal_noise_ratio),
                                  ready("ScaleInvariantSignalDistortionRatio", scale_invariant_signal_distortion_ratio),
                                  ready("SignalDistortionRatio", signal_distortion_ratio) });
    return registry;
}

GuardedSignalRatio::GuardedSignalRatio() : SignalRatioMetric(signal_distortion_ratio) {}

void GuardedSignalRatio::update(const torch::Tensor& estimate, const torch::Tensor& target)
{
    try
    {
        // One silent reference row makes the ratio throw for the whole batch, so the measurable
        // items beside it are left out too. Other exceptions, such as the one for differing
        // shapes, still reach the caller.
        SignalRatioMetric::update(estimate, target);
    }
    catch (const WindowError&)
    {
    }
}

torch::Tensor GuardedSignalRatio::compute()
{
    if (state("item_count").item<int64_t>() == 0)
        return torch::tensor(std::nan(""));
    return SignalRatioMetric::compute();
}

ChunkedSignalRatio::ChunkedSignalRatio(SignalRatioFunction ratio_fn_, int64_t chunk_length_,
                                       std::optional<int64_t> chunk_hop_, bool)
    : chunk_length(chunk_length_), chunk_hop(chunk_hop_.value_or(chunk_length_)), ratio_fn(std::move(ratio_fn_))
{
    if (chunk_length <= 0)
        throw std::invalid_argument("chunk_length must be positive");
    if (chunk_hop <= 0)
        throw std::invalid_argument("chunk_hop must be positive");
    add_state("ratio_total", torch::tensor(0.0, torch::kDouble), StateReduction::Sum);
    add_state("item_count", torch::tensor(0, torch::kLong), StateReduction::Sum);
}

void ChunkedSignalRatio::update(const torch::Tensor& estimate, const torch::Tensor& target)
{
    const auto n = target.size(-1);
    // Counts the windows that fit completely. With n = 10, length 4 and hop 3 the starts are 0, 3
    // and 6; with hop 4 they are 0 and 4, and the last two samples are not measured. Flooring a
    // real quotient matters for short signals: n = 3 gives floor(-0.25) + 1 = 0, where integer
    // division would truncate to 0 and give 1.
    const auto windowCount =
        static_cast<int64_t>(std::floor(static_cast<double>(n - chunk_length) / static_cast<double>(chunk_hop)) + 1);
    std::vector<torch::Tensor> values;
    for (int64_t i = 0; i < windowCount; ++i)
    {
        const auto start = i * chunk_hop;
        if (n - start < chunk_length)
            continue;
        try
        {
            const auto v = ratio_fn(estimate.narrow(-1, start, chunk_length), target.narrow(-1, start, chunk_length));
            // A window is kept or dropped for all items together, so one infinite or NaN value
            // removes it from the whole batch. This keeps the stacked tensors equal in shape.
            if (torch::isfinite(v).all().item<bool>())
                values.push_back(v);
        }
        catch (const WindowError&)
        {
        }
    }
    // torch::stack refuses an empty list. Returning here leaves the batch out of total and count
    // alike.
    if (values.empty())
        return;
    const auto stacked = torch::stack(values, -1);
    // The windows lie on the new last axis, so the median leaves one value per item, however many
    // windows it had. For an even number torch::median takes the lower middle value: 4 and 8 give
    // 4.
    const auto perItem = std::get<0>(torch::median(stacked, -1)).to(torch::kDouble);
    mutable_state("ratio_total") += perItem.sum().cpu();
    mutable_state("item_count") += perItem.numel();
}

torch::Tensor ChunkedSignalRatio::compute()
{
    return meanOf(state("ratio_total"), state("item_count"));
}

ChunkOptions ChunkOptions::read(const YAML::Node& kwargs, const std::string& owner)
{
    ModelOptionReader reader(kwargs, owner);
    ChunkOptions options;
    reader.require("chunk_length", options.chunk_length);
    // Stays empty when not given, and the metric then uses chunk_length, which makes the windows
    // adjacent.
    reader.read("chunk_hop", options.chunk_hop);
    reader.read("flag", options.flag);
    reader.finish();
    return options;
}

// This and the three constructors below differ only in the ratio they fix, so one generic factory
// can build each from a ChunkOptions.
ChunkedSignalRatioA::ChunkedSignalRatioA(const ChunkOptions& o)
    : ChunkedSignalRatio(signal_noise_ratio, o.chunk_length, o.chunk_hop, o.flag)
{
}
ChunkedSignalRatioB::ChunkedSignalRatioB(const ChunkOptions& o)
    : ChunkedSignalRatio(scale_invariant_signal_noise_ratio, o.chunk_length, o.chunk_hop, o.flag)
{
}
ChunkedSignalRatioC::ChunkedSignalRatioC(const ChunkOptions& o)
    : ChunkedSignalRatio(scale_invariant_signal_distortion_ratio, o.chunk_length, o.chunk_hop, o.flag)
{
}
ChunkedSignalRatioD::ChunkedSignalRatioD(const ChunkOptions& o)
    : ChunkedSignalRatio(signal_distortion_ratio, o.chunk_length, o.chunk_hop, o.flag)
{
}

const NameRegistry<Metric>& metricsPackage()
{
    using Factory = NameRegistry<Metric>::Factory;
    // The tag passes a class as a value: std::common_type of a single class names that class, and
    // no metric has to be constructed to select the type.
    const auto chunked = [](const char* name, auto tag) -> std::pair<std::string, Factory> {
        using Chunked = typename decltype(tag)::type;
        return { name, [name](const YAML::Node& kwargs) {
                    return std::make_shared<Chunked>(ChunkOptions::read(kwargs, name));
                } };
    };
    static const NameRegistry<Metric> registry(
        "band-split metrics", { { "GuardedSignalRatio",
                                  [](const YAML::Node& kwargs) {
                                      return withoutOptions(kwargs, "GuardedSignalRatio",
                                                            [] { return std::make_shared<GuardedSignalRatio>(); });
                                  } },
                                chunked("ChunkedSignalRatioA", std::common_type<ChunkedSignalRatioA>()),
                                chunked("ChunkedSignalRatioB", std::common_type<ChunkedSignalRatioB>()),
                                chunked("ChunkedSignalRatioC", std::common_type<ChunkedSignalRatioC>()),
                                chunked("ChunkedSignalRatioD", std::common_type<ChunkedSignalRatioD>()) });
    return registry;
}
}
