#pragma once

#include <torch/torch.h>

#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"
#include "models/demucs/DemucsLayers.h"
#include "models/demucs/DemucsSpectralSteps.h"

namespace pexora
{
// Options of the two single-branch Demucs kinds. The four training values
// come first, as for Demucs4htModel; the spectral kind also reads the four
// spectral options at the end.
struct SmallDemucsOptions
{
    std::vector<std::string> stem_names;
    int64_t audio_channel_count = 2;
    int64_t sample_rate = 44100;
    ExactRatio segment_length { int64_t { 10 } };
    int64_t first_level_width = 16;
    double width_growth = 2.0;
    int64_t level_count = 4;
    int64_t level_kernel_size = 8;
    int64_t level_stride = 4;
    int64_t encoder_context = 0;
    int64_t decoder_context = 1;
    int64_t branch_mode_bits = 3;
    int64_t branch_option_1 = 2;
    double branch_option_2 = 8.0;
    double branch_option_3 = 1e-3;
    bool layer_option_flag = true;
    int64_t staged_option_start_level = demucsHopDivisor;
    int64_t layer_option_value = demucsHopDivisor;
    double weight_rescale_reference = 0.1;
    // Spectral kind only.
    int64_t fft_size = 4096;
    bool complex_parts_as_channels = true;
    int64_t wiener_iteration_count = 0;
    bool wiener_residual_flag = false;
};

// Encoder and decoder stacks of one branch of the small kinds: `encoders`
// level 0 first, `decoders` deepest first; the level 0 decoder outputs every
// stem's channels at once.
class SmallDemucsNetwork : public SeparationNetwork
{
public:
    torch::nn::ModuleList encoders;
    torch::nn::ModuleList decoders;
    std::vector<std::string> stem_names;

protected:
    // inWidth: the mixture's channels entering level 0; `frequency` builds
    // 2-D frequency levels, otherwise 1-D waveform levels.
    void buildLevels(const SmallDemucsOptions& options, int64_t inWidth, int64_t stemWidth, bool frequency);
    // Normalised features through both stacks, skips added level by level.
    torch::Tensor runLevels(torch::Tensor x);
};

// Waveform-only Demucs: 1-D levels on the signal itself.
class WaveformDemucsModel : public SmallDemucsNetwork
{
public:
    explicit WaveformDemucsModel(const SmallDemucsOptions& options);
    // (B, C, L) -> (B, S, C, L).
    torch::Tensor forward(const torch::Tensor& mix);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override { return forward(mixture); }
};

// Spectrogram-only Demucs: 2-D frequency levels on the network's spectrogram,
// masked and inverted like the hybrid network's spectral branch.
class SpectralDemucsModel : public SmallDemucsNetwork, public DemucsSpectralSteps
{
public:
    explicit SpectralDemucsModel(const SmallDemucsOptions& options);
    torch::Tensor forward(const torch::Tensor& mix);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override { return forward(mixture); }
};
}
