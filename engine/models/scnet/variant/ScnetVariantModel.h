#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"
#include "models/common/SpectrogramTransform.h"
#include "models/scnet/variant/DualPathSequenceStack.h"
#include "models/scnet/variant/SparseUpsampleDecoder.h"
#include "models/scnet/variant/SubbandSplitEncoderLayer.h"

namespace pexora
{
// The twelve options of ScnetVariantModel and the extra options it hands on
// to its dual-path stack.
struct ScnetVariantOptions
{
    int64_t fft_size = 0;
    std::vector<int64_t> channel_sizes;
    std::vector<double> band_split_ratios;
    std::vector<int64_t> band_strides;
    std::vector<int64_t> band_kernel_sizes; // per band: time-convolution blocks of the encoder
    int64_t dual_path_layer_count = 0;
    int64_t dual_path_hidden_size = 0;
    int64_t stem_count = 0;
    int64_t hop_length = 0;
    int64_t window_length = 0;
    std::optional<std::string> window_function; // by name; absent: Hann
    bool spectrogram_flag = true;               // the transforms' `normalized` setting

    // The stack's extra options.
    bool use_external_block = false;
    int64_t external_option_1 = 0;
    int64_t external_option_2 = 0;
    int64_t external_option_3 = 0;
    std::optional<ExternalSequenceLayerClass> external_layer; // never from a configuration

    // Every key of `section` is one option; an unknown key, a missing
    // required option or a mistyped value throws std::invalid_argument naming it.
    static ScnetVariantOptions fromYaml(const YAML::Node& section);
};

// The second SCNet network: spectrogram features (B, F, T, channels x 2),
// sparse down-sample encoder levels, a dual-path sequence stack, sparse
// up-sample decoder levels (deepest first) and the inverse spectrogram of
// every stem's predicted complex spectrogram. Options that could only fail
// during a separation are refused here.
class ScnetVariantModel : public SeparationNetwork
{
public:
    explicit ScnetVariantModel(const ScnetVariantOptions& options);

    // Fails naming the first two of `lists` whose lengths differ.
    static void assert_input_data(const std::vector<std::pair<std::string, std::vector<double>>>& lists);

    // (B, C, L) or (C, L) -> (B, stem_count, C, L), C x 2 = channel_sizes[0].
    torch::Tensor forward(torch::Tensor x);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override { return forward(mixture); }

    torch::nn::ModuleList encoder_layers;
    std::shared_ptr<DualPathSequenceStack> dual_path;
    torch::nn::ModuleList decoder_layers;
    double gcr;
    SpectrogramOptions spectrogram_settings;
    std::function<torch::Tensor(torch::Device)> window_function;
    int64_t stem_count;
    int64_t hop_length;
    int64_t feature_channels;
};
}
