#include "ScnetTestSupport.h"

#include <gtest/gtest.h>
#include <torch/torch.h>

#include <stdexcept>

#include "service/ModelFactory.h"

namespace scnet_test
{
YAML::Node tinyConfig(const std::string& modelType)
{
    auto root = YAML::Load(R"(
audio: {chunk_size: 480, channel_count: 2}
training: {instruments: [kick, snare], target_instrument: null}
inference: {batch_size: 1, num_overlap: 2}
)");
    if (modelType == "scnet")
        root["model"] = YAML::Load(R"({
stem_names: [kick, snare], audio_channel_count: 2, level_widths: [4, 8, 16],
transform_size: 64, hop_samples: 16, window_samples: 64, transform_flag: true,
band_shares: [0.25, 0.375, 0.375], band_strides: [1, 2, 4], band_kernels: [3, 2, 4],
stack_depths: [1, 1, 1], stack_reduction: 4, stack_kernel_length: 3,
separation_layer_count: 2, separation_expansion: 1})");
    else
        root["model"] = YAML::Load(R"({
fft_size: 64, channel_sizes: [4, 8, 16], band_split_ratios: [0.25, 0.75], band_strides: [1, 4],
band_kernel_sizes: [1, 1], dual_path_layer_count: 2, dual_path_hidden_size: 8, stem_count: 2,
hop_length: 16, window_length: 64, window_function: hann, spectrogram_flag: true})");
    return root;
}

pexora::SeparationNetworkPtr build(const std::string& modelType, const YAML::Node& config)
{
    auto network = pexora::get_model_from_config(modelType, pexora::SeparationConfig(YAML::Clone(config))).first;
    if (!network)
        throw std::runtime_error("no network for " + modelType);
    return network;
}

std::string buildError(const std::string& modelType, const YAML::Node& config)
{
    try
    {
        build(modelType, config);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}
}
