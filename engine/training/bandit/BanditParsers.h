#pragma once

#include "training/audio/Faders.h"
#include "training/bandit/BanditRecords.h"
#include "training/loss/LossModule.h"
#include "training/metrics/Metric.h"

#include <memory>
#include <string>
#include <vector>

namespace pexora
{
// Each configurable component is chosen by `name` among a fixed, ordered list
// of namespaces and built with `kwargs` as its keyword options; a name no
// namespace holds is a NameNotFound naming it, an option the class does not
// take an error naming it. Every call builds new objects.

// libtorch's optimisers: Adam, AdamW, SGD, RMSprop, Adagrad.
OptimizerClass get_optimizer_class(const std::string& name);

// The optimiser, and when the section has one, the learning-rate scheduler
// (StepLR, ExponentialLR, LinearWarmupLR); only LinearWarmupLR takes the
// section's `interval` (the others are stepped per epoch). StepLR counts its
// creation as its first step, so the first optimiser step runs at count 0.
OptimizerSetup parse_optimizer_config(const OptimizerConfig& config, const std::vector<torch::Tensor>& parameters);

// The band-split separators in their dictionary form: BandSplitSeparator (the
// engine's network, whose weights load unchanged in the engine's) and
// MultiStemSeparator.
DictionarySeparator parse_model_config(const ComponentConfig& config);

// The loss a legacy configuration names: "MultiStemLoss", built as
// ConfiguredMultiStemLoss.
inline const std::vector<std::string> legacy_loss_names = { "MultiStemLoss" };
std::shared_ptr<LossModule> _parse_legacy_loss_config(const ComponentConfig& config);
// The legacy name first, then the family's losses, then libtorch's.
std::shared_ptr<LossModule> parse_loss_config(const ComponentConfig& config);

// The signal-ratio metrics, then the family's metrics.
std::shared_ptr<Metric> get_metric(const ComponentConfig& config);
// metric key -> ComponentConfig; the collection keeps the section's order.
std::shared_ptr<MetricCollection> parse_metric_config(const YAML::Node& config);

// LinearFader or OverlapAddFader.
std::shared_ptr<BaseFader> parse_fader_config(const ComponentConfig& config);
}
