#include "models/unet/SegmentationMaskNet.h"

#include <stdexcept>

namespace pexora
{
std::shared_ptr<SegmentationArchitecture> get_decoder(const SeparationConfig& config, int64_t channels,
                                                      const ArchitectureRegistry& registry)
{
    const auto modelSection = config.section(config_keys::model);
    const auto kind = modelSection["decoder_kind"].as<std::string>();
    if (!registry.knows(kind))
        return nullptr;
    namespace s = architecture_settings;
    NamedSettings settings { { s::encoder, modelSection["architecture_setting"] },
                             { s::pretrainedWeights, YAML::Node(YAML::NodeType::Null) },
                             { s::inputChannels, YAML::Node(channels) },
                             { s::outputChannels, YAML::Node(channels) } };
    const auto sectionName = architectureSectionName(kind);
    const YAML::Node section = config.root()[sectionName];
    if (section.IsDefined() && !section.IsNull())
    {
        if (!section.IsMap())
            throw std::invalid_argument("configuration section " + sectionName
                                        + " must be a mapping of architecture settings");
        for (const auto& entry : section)
            settings.emplace_back(entry.first.as<std::string>(), entry.second);
    }
    return registry.build(kind, settings);
}

SegmentationMaskNet::SegmentationMaskNet(const SeparationConfig& config)
    : SegmentationMaskNet(config, firstArchitecturePackage(), "SegmentationMaskNet")
{
}

SegmentationMaskNet::SegmentationMaskNet(const SeparationConfig& config, const ArchitectureRegistry& registry,
                                         const char* name)
    : FoldedSpectrogramNetwork(config, name, /*deviceFallback=*/false)
{
    std::string kind;
    model.require("decoder_kind", kind);
    model.requireValue("architecture_setting");
    finishOptions();
    registerEntryConv();
    decoder = get_decoder(config, width, registry);
    if (!decoder)
    {
        std::string known;
        for (const auto& k : registry.kinds())
            known += (known.empty() ? "" : ", ") + k;
        throw std::invalid_argument(networkName + ": decoder_kind '" + kind + "' names no architecture (known: " + known
                                    + ")");
    }
    register_module("decoder", decoder);
    registerOutputHead();
}

SegmentationMaskNetVariant::SegmentationMaskNetVariant(const SeparationConfig& config)
    : SegmentationMaskNet(config, secondArchitecturePackage(), "SegmentationMaskNetVariant")
{
}
}
