#pragma once

#include <torch/torch.h>

#include <memory>
#include <string>

#include "models/common/LayerSequence.h"
#include "models/common/ConfigurationBudget.h"
#include "models/common/SeparationNetwork.h"
#include "models/common/ModelOptionReader.h"
#include "models/unet/StftFrontEnd.h"
#include "models/common/SeparationConfig.h"

namespace pexora
{
// What the spectrogram U-Nets share: front end, sub-band folding, a 1x1 entry
// convolution whose features a core network gates, and an output head that
// predicts every stem's folded spectrogram from the mixture and the gated
// features. A derived network registers entry_conv, its core layers and
// output_head in that order.
class FoldedSpectrogramNetwork : public SeparationNetwork
{
public:
    // (B, A, L) -> (B, N, A, L') for several stems, (B, A, L') for one, where
    // L' = hop * (L / hop). A batch of another channel count than A is refused.
    torch::Tensor forward(const torch::Tensor& audio);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override { return forward(mixture); }

    torch::Tensor cac2cws(const torch::Tensor& x) const;
    torch::Tensor cws2cac(const torch::Tensor& x) const;

    SeparationConfig configuration;
    int64_t stem_count = 0;
    int64_t subband_count = 0;
    torch::nn::Conv2d entry_conv { nullptr };
    std::shared_ptr<LayerSequence> output_head;
    std::unique_ptr<StftFrontEnd> front_end;

protected:
    // Reads the options every such network has: audio channel_count,
    // kept_bins and the front end's options; model subband_count,
    // channel_count and activation_kind; the stems. Checks that a chunk is a
    // whole number of hops and kept_bins a whole number of sub-bands.
    // `deviceFallback` picks the front end that moves the transforms off a
    // device that cannot run them.
    FoldedSpectrogramNetwork(const SeparationConfig& config, std::string networkName, bool deviceFallback);

    void registerEntryConv();
    void registerOutputHead();
    // The audio section is done; the model section's unknown keys are refused.
    void finishOptions();

    // Features (B, width, frames, rows) -> the gate of the same shape.
    virtual torch::Tensor core(const torch::Tensor& features) = 0;

    std::string networkName;
    ModelOptionReader model;
    // Sizes checked and memory estimated before any layer is built; a derived
    // network adds its core's share.
    ConfigurationBudget budget;
    int64_t audio_channel_count = 0; // A
    int64_t kept_bins = 0;
    int64_t width = 0;        // model channel_count
    int64_t chunk_frames = 0; // 1 + chunk length / hop
    torch::nn::AnyModule activation;

    int64_t foldedChannels() const { return subband_count * audio_channel_count * 2; } // D
    int64_t bandRows() const { return kept_bins / subband_count; }                     // f0
};

// "<network>: <what>", the message of a refused configuration.
std::string configurationError(const std::string& network, const std::string& what);
}
