#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/unet/FoldedSpectrogramNetwork.h"
#include "models/unet/UnetBlocks.h"

namespace pexora
{
class EncoderStage : public torch::nn::Module
{
public:
    EncoderStage(std::shared_ptr<TfcTdfBlock> block, std::shared_ptr<DownsampleBlock> down);

    std::shared_ptr<TfcTdfBlock> stage_block;
    std::shared_ptr<DownsampleBlock> downsample;
};

class DecoderStage : public torch::nn::Module
{
public:
    DecoderStage(std::shared_ptr<UpsampleBlock> up, std::shared_ptr<TfcTdfBlock> block);

    std::shared_ptr<UpsampleBlock> upsample;
    std::shared_ptr<TfcTdfBlock> stage_block;
};

// TFC-TDF U-Net over the folded spectrogram: encoder stages that refine and
// shrink (time by sT, frequency by sF), a middle block, and decoder stages that
// grow back and refine the concatenation with the matching encoder output.
// Model options: normalization_kind, activation_kind, subband_count,
// scale_count, scale_factors [sT, sF], block_depth, channel_count, channel_step,
// tdf_reduction.
class TfcTdfNetwork : public FoldedSpectrogramNetwork
{
public:
    explicit TfcTdfNetwork(const SeparationConfig& config);

    torch::nn::ModuleList encoder_stages;
    std::shared_ptr<TfcTdfBlock> middle_block;
    torch::nn::ModuleList decoder_stages;

    // Channels and frequency width per scale, top scale first.
    std::vector<int64_t> scaleChannels;
    std::vector<int64_t> scaleWidths;

protected:
    torch::Tensor core(const torch::Tensor& features) override;

private:
    std::vector<std::shared_ptr<EncoderStage>> encoders;
    std::vector<std::shared_ptr<DecoderStage>> decoders;
};
}
