/*
 * Applies one tensor loss to each stem found in both the model output and the batch, and adds up
 * the results. The inner loss is either passed in or built by name from the registries, with its
 * own nested options.
 */
#include "training/loss/MultiStemLoss.h"

#include "models/common/ModelOptionReader.h"
#include "training/loss/LossPackage.h"
#include "training/loss/TorchLosses.h"

namespace pexora
{
MultiStemLoss::MultiStemLoss(std::shared_ptr<LossModule> stem_loss, std::string representation_)
    : LossModule("MultiStemLoss"), loss(register_module("loss", std::move(stem_loss))),
      representation(std::move(representation_))
{
}

torch::Tensor MultiStemLoss::forward(const LossRecord& output, const LossRecord& batch)
{
    const auto& estimates = output.at(representation);
    torch::Tensor total = torch::zeros({});
    bool any = false;
    for (const auto& [stem, estimate] : estimates)
    {
        const auto& targets = batch.at(representation);
        // Stems are matched by name, not position; an estimate without a target adds nothing.
        for (const auto& [name, target] : targets)
            if (name == stem)
            {
                const auto value = loss->forward(estimate, target);
                // The first value replaces the initial zero instead of being added to it, so the
                // total starts with that loss's own device, type and shape. If no stem matches,
                // the plain scalar zero is returned.
                total = any ? total + value : value;
                any = true;
                break;
            }
    }
    return total;
}

std::shared_ptr<LossModule> parse_loss(const std::string& name, const YAML::Node& kwargs)
{
    return buildByName({ &torchLosses(), &signalNoiseLosses(), &timeFreqLosses(), &complexSpectrogramLosses() }, name,
                       kwargs);
}

ConfiguredMultiStemLoss::ConfiguredMultiStemLoss(const std::string& name, const YAML::Node& kwargs,
                                                 std::string representation_)
    : MultiStemLoss(parse_loss(name, kwargs), std::move(representation_))
{
}

std::shared_ptr<ConfiguredMultiStemLoss> ConfiguredMultiStemLoss::from_options(const YAML::Node& kwargs)
{
    ModelOptionReader reader(kwargs, "ConfiguredMultiStemLoss");
    std::string name, representation = default_representation;
    reader.require("name", name);
    const auto lossOptions = reader.node("kwargs");
    reader.read("representation", representation);
    reader.finish();
    // Absent and null options both pass through to the inner loss; a scalar or a list is reported
    // as a type error.
    if (lossOptions.IsDefined() && !lossOptions.IsNull() && !lossOptions.IsMap())
        reader.typeError("kwargs", "null or a mapping of options");
    return std::make_shared<ConfiguredMultiStemLoss>(name, lossOptions, representation);
}
}
