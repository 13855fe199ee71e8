/*
 * Sets up a folded-spectrogram network whose core is a segmentation architecture chosen by the
 * configuration. The constructor reads its options, then get_decoder gathers the architecture's
 * settings and hands them to the registry. The registry calls back with the checked options so
 * that the budget sees the sizes before layers exist. Variants differ only in the registry and the
 * name they pass on.
 */
#include "models/unet/SegmentationMaskNet.h"

#include <stdexcept>

namespace pexora
{
std::shared_ptr<SegmentationArchitecture> get_decoder(const SeparationConfig& config, int64_t channels,
                                                      const ArchitectureRegistry& registry)
{
    return get_decoder(config, channels, registry, {});
}

std::shared_ptr<SegmentationArchitecture> get_decoder(const SeparationConfig& config, int64_t channels,
                                                      const ArchitectureRegistry& registry,
                                                      const std::function<void(const ArchitectureOptions&)>& check)
{
    const auto modelSection = config.section(config_keys::model);
    const auto kind = modelSection["decoder_kind"].as<std::string>();
    // An unknown kind gives null rather than an exception, leaving the caller to word the error;
    // bad settings of a known kind throw from build.
    if (!registry.knows(kind))
        return nullptr;
    namespace s = architecture_settings;
    // Input and output channels are equal because the gate must have the shape of the features it
    // multiplies.
    NamedSettings settings { { s::encoder, modelSection["architecture_setting"] },
                             { s::pretrainedWeights, YAML::Node(YAML::NodeType::Null) },
                             { s::inputChannels, YAML::Node(channels) },
                             { s::outputChannels, YAML::Node(channels) } };
    const auto sectionName = architectureSectionName(kind);
    const YAML::Node section = config.root()[sectionName];
    // A missing or empty section leaves the architecture's defaults in force.
    if (section.IsDefined() && !section.IsNull())
    {
        if (!section.IsMap())
            throw std::invalid_argument("configuration section " + sectionName
                                        + " must be a mapping of architecture settings");
        for (const auto& entry : section)
            settings.emplace_back(entry.first.as<std::string>(), entry.second);
    }
    return registry.build(kind, settings, check);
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
    const auto cells = ConfigurationBudget::times(chunk_frames, bandRows());
    auto estimate = [&](const ArchitectureOptions& o) {
        // Encoder levels of two 3x3 convolutions; decoder steps that may see
        // every deeper level (dense skips) and a context of a few branches.
        const auto widths = o.levelWidths();
        // previous starts at the entry convolution's width, the encoder's input. For w = 32 after
        // 16 the term is 9 * 32 * (16 + 32) = 13824, the weights of a 16-to-32 and a 32-to-32
        // convolution with 3x3 kernels.
        int64_t total = 0, previous = width;
        for (const auto w : widths)
        {
            budget.parameters("encoder_width", ConfigurationBudget::times(9 * w, previous + w));
            total = ConfigurationBudget::plus(total, w);
            previous = w;
        }
        const auto dw = o.decoder_width;
        budget.parameters("decoder_width", ConfigurationBudget::times(ConfigurationBudget::times(9 * dw, dw + total),
                                                                      o.encoder_depth + 4));
        // Every level is charged at full map size although deeper ones are smaller. Default
        // options give 2 * 240 + 4 * 16 = 544 values per cell.
        budget.activations("encoder_width", ConfigurationBudget::times(cells, 2 * total + 4 * dw));
    };
    decoder = get_decoder(config, width, registry, estimate);
    if (!decoder)
    {
        std::string known;
        for (const auto& k : registry.kinds())
            known += (known.empty() ? "" : ", ") + k;
        throw std::invalid_argument(networkName + ": decoder_kind '" + kind + "' names no architecture (known: " + known
                                    + ")");
    }
    // The decoder is built earlier but registered between the other two, since libtorch lists
    // parameters in registration order.
    registerEntryConv();
    register_module("decoder", decoder);
    registerOutputHead();
}

SegmentationMaskNetVariant::SegmentationMaskNetVariant(const SeparationConfig& config)
    : SegmentationMaskNet(config, secondArchitecturePackage(), "SegmentationMaskNetVariant")
{
}
}
