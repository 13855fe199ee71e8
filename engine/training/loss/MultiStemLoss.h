#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>

#include "training/NameRegistry.h"
#include "training/loss/LossModule.h"

namespace pexora
{
// The per-stem loss summed over the stems that the output and the batch both
// carry under `representation`, in the output's stem order.
class MultiStemLoss : public LossModule
{
public:
    static constexpr const char* default_representation = "audio";

    explicit MultiStemLoss(std::shared_ptr<LossModule> stem_loss, std::string representation = default_representation);
    using LossModule::forward;
    torch::Tensor forward(const LossRecord& output, const LossRecord& batch) override;

    const std::shared_ptr<LossModule> loss;
    const std::string representation;
};

// A loss built by class name: libtorch's losses, then the signal-to-noise
// losses, then the time-plus-frequency losses, then the complex-spectrogram
// losses. An unknown name is a NameNotFound naming it.
std::shared_ptr<LossModule> parse_loss(const std::string& name, const YAML::Node& kwargs);

// A MultiStemLoss around parse_loss(name, kwargs). Keyword options: name,
// kwargs, representation.
class ConfiguredMultiStemLoss : public MultiStemLoss
{
public:
    ConfiguredMultiStemLoss(const std::string& name, const YAML::Node& kwargs,
                            std::string representation = default_representation);
    static std::shared_ptr<ConfiguredMultiStemLoss> from_options(const YAML::Node& kwargs);
};
}
