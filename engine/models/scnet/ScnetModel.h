#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"
#include "models/common/SpectrogramTransform.h"
#include "models/scnet/BandEncoderBlock.h"
#include "models/scnet/BandResampling.h"
#include "models/scnet/DualAxisRecurrentStack.h"
#include "models/scnet/GatedSkipMerge.h"

namespace pexora
{
// The 15 constructor options of ScnetModel, all with defaults.
struct ScnetOptions
{
    std::vector<std::string> stem_names { "drums", "bass", "other", "vocals" };
    int64_t audio_channel_count = 2;
    std::vector<int64_t> level_widths { 4, 32, 64, 128 };
    int64_t transform_size = 4096;
    int64_t hop_samples = 1024;
    int64_t window_samples = 4096;
    bool transform_flag = true; // the transforms' `normalized` setting
    std::vector<double> band_shares { 0.175, 0.392, 0.433 };
    std::vector<int64_t> band_strides { 1, 4, 16 };
    std::vector<int64_t> band_kernels { 3, 4, 16 };
    std::vector<int64_t> stack_depths { 3, 2, 1 };
    double stack_reduction = 4.0;
    int64_t stack_kernel_length = 3;
    int64_t separation_layer_count = 6;
    int64_t separation_expansion = 1;

    // Every key of `section` is one option; an unknown key or a mistyped
    // value throws std::invalid_argument naming it.
    static ScnetOptions fromYaml(const YAML::Node& section);
};

// The SCNet separation network: complex spectrogram folded into channels,
// band-splitting encoder stages, a dual-axis recurrent separation stack,
// gated-merge and band up-sampling decoder stages, inverse spectrogram.
// Options that could only fail during a separation are refused here.
class ScnetModel : public SeparationNetwork
{
public:
    explicit ScnetModel(const ScnetOptions& options);

    // (B, audio_channel_count, L) -> (B, S, audio_channel_count, L).
    torch::Tensor forward(const torch::Tensor& x);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override { return forward(mixture); }

    std::vector<std::string> stem_names;
    int64_t audio_channel_count;
    std::vector<int64_t> level_widths;
    BandSettings band_settings;
    int64_t hop_samples;
    ConvSettings conv_settings;
    SpectrogramOptions transform_settings;
    torch::nn::ModuleList encoder_blocks;
    torch::nn::ModuleList decoder_stages;
    std::shared_ptr<DualAxisRecurrentStack> separation_stack;
};

// Zero samples appended to a chunk of `length` samples: a whole, odd number
// of hops in total, so the transform has an even number of frames.
int64_t scnetPadLength(int64_t length, int64_t hop);
}
