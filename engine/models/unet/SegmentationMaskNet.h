#pragma once

#include <torch/torch.h>

#include <memory>

#include "models/unet/FoldedSpectrogramNetwork.h"
#include "models/unet/SegmentationArchitectures.h"

namespace pexora
{
// The architecture model.decoder_kind names, built with model.architecture_setting,
// `channels` in and out, and the entries of the kind's top-level options
// section (absent or empty: none). Nothing when the kind names no architecture.
std::shared_ptr<SegmentationArchitecture> get_decoder(const SeparationConfig& config, int64_t channels,
                                                      const ArchitectureRegistry& registry);
// The same, with `check` run on the architecture's options before it is built.
std::shared_ptr<SegmentationArchitecture> get_decoder(const SeparationConfig& config, int64_t channels,
                                                      const ArchitectureRegistry& registry,
                                                      const std::function<void(const ArchitectureOptions&)>& check);

// Spectrogram network whose core is a segmentation architecture seeing the
// entry features as an image (time x frequency). Model options:
// activation_kind, subband_count, channel_count, decoder_kind,
// architecture_setting.
class SegmentationMaskNet : public FoldedSpectrogramNetwork
{
public:
    explicit SegmentationMaskNet(const SeparationConfig& config);

    std::shared_ptr<SegmentationArchitecture> decoder;

protected:
    SegmentationMaskNet(const SeparationConfig& config, const ArchitectureRegistry& registry, const char* name);
    torch::Tensor core(const torch::Tensor& features) override { return decoder->forward(features); }
};

// The same network over the second architecture package.
class SegmentationMaskNetVariant : public SegmentationMaskNet
{
public:
    explicit SegmentationMaskNetVariant(const SeparationConfig& config);
};
}
