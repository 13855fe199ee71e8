#pragma once

#include <torch/torch.h>

#include <optional>
#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"
#include "models/demucs/CrossDomainTransformer.h"
#include "models/demucs/DemucsLayers.h"
#include "models/demucs/DemucsSpectralSteps.h"
#include "models/demucs/FrequencyEmbedding.h"

namespace pexora
{
// The hybrid transformer Demucs network's 64 hyper-parameters, in their
// order. Options 32 to 60 are handed to the cross-domain transformer: the
// suffix is their position among its construction values.
struct Demucs4htOptions
{
    std::vector<std::string> stem_names;           // 1, required
    int64_t audio_channel_count = 2;               // 2
    int64_t first_level_width = 48;                // 3
    std::optional<int64_t> time_first_level_width; // 4
    double width_growth = 2.0;                     // 5
    int64_t fft_size = 4096;                       // 6
    int64_t subband_count = 1;                     // 7
    int64_t wiener_iteration_count = 0;            // 8
    int64_t training_wiener_iteration_count = 0;   // 9
    bool wiener_residual_flag = false;             // 10
    bool complex_parts_as_channels = true;         // 11
    int64_t level_count = demucsHopDivisor;        // 12
    bool layer_option_flag = true;                 // 13
    // 14: when set (and not 0), the spectral layers of the levels below
    // wrapped_level_count are split into this many frequency bands.
    std::optional<int64_t> level_wrapper_setting;
    int64_t wrapped_level_count = 2;                      // 15
    double freq_embedding_weight = 0.2;                   // 16
    double freq_embedding_option_2 = 10.0;                // 17: the embedding's scale (as segment_length)
    bool freq_embedding_option_1 = true;                  // 18: smooth initial embedding
    int64_t level_kernel_size = 8;                        // 19
    int64_t time_only_stride = 2;                         // 20
    int64_t level_stride = demucsHopDivisor;              // 21
    int64_t decoder_context = 1;                          // 22
    int64_t encoder_context = 0;                          // 23
    int64_t staged_option_start_level = demucsHopDivisor; // 24
    int64_t layer_option_value = demucsHopDivisor;        // 25
    int64_t branch_mode_bits = 1;                         // 26
    int64_t branch_option_1 = 2;                          // 27
    double branch_option_2 = 8.0;                         // 28 (as level_kernel_size)
    double branch_option_3 = 1e-3;                        // 29
    int64_t bottleneck_width = 0;                         // 30
    int64_t transformer_layer_count = 5;                  // 31
    CrossDomainTransformerOptions transformer;            // 32 to 60 (and the layer count)
    double weight_rescale_reference = 0.1;                // 61
    int64_t sample_rate = 44100;                          // 62
    ExactRatio segment_length { int64_t { 10 } };         // 63
    bool use_segment_length = false;                      // 64
};

// Hybrid transformer Demucs: a spectral and a waveform U-Net that meet at
// the last frequency level and, through the cross-domain transformer, at the
// bottom; their estimates are summed. Stacks: spectral_encoders (level 0
// first), spectral_decoders (deepest first), waveform_encoders and
// waveform_decoders (frequency levels only, likewise ordered).
class Demucs4htModel : public SeparationNetwork, public DemucsSpectralSteps
{
public:
    explicit Demucs4htModel(const Demucs4htOptions& options);

    // (B, C, L) -> (B, S, C, L).
    torch::Tensor forward(torch::Tensor mix);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override { return forward(mixture); }

    torch::Tensor cac2cws(const torch::Tensor& x) const;
    torch::Tensor cws2cac(const torch::Tensor& x) const;

    int64_t subband_count;
    std::vector<std::string> stem_names;
    int64_t audio_channel_count;
    int64_t level_kernel_size;
    int64_t decoder_context;
    int64_t level_stride;
    int64_t level_count;
    int64_t bottleneck_width;
    int64_t first_level_width;

    std::shared_ptr<FrequencyEmbedding> freq_embedding;
    torch::nn::ModuleList spectral_encoders;
    torch::nn::ModuleList spectral_decoders;
    torch::nn::ModuleList waveform_encoders;
    torch::nn::ModuleList waveform_decoders;
    std::optional<double> freq_embedding_weight;
    torch::nn::Conv1d spectral_to_bottleneck { nullptr };
    torch::nn::Conv1d bottleneck_to_spectral { nullptr };
    torch::nn::Conv1d waveform_to_bottleneck { nullptr };
    torch::nn::Conv1d bottleneck_to_waveform { nullptr };
    std::shared_ptr<CrossDomainTransformer> cross_transformer;

private:
    static DemucsLevelLayer& layer(torch::nn::ModuleList& list, size_t i);
};
}
