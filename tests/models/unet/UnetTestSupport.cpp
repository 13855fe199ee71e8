/*
 * Supplies the U-Net tests with small configurations and the networks built from them. tinyConfig
 * hands out a fresh YAML tree that a test may edit, and build passes a deep copy of it to the
 * factory, so one tree can serve several builds.
 */
#include "UnetTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "service/ModelFactory.h"

namespace unet_test
{
const std::vector<std::string>& modelTypes()
{
    static const std::vector<std::string> types { "tfc_tdf", "segmentation_mask", "segmentation_mask_variant",
                                                  "uper_swin_mask" };
    return types;
}

YAML::Node tinyConfig(const std::string& modelType)
{
    auto root = YAML::Load(R"(
audio: {chunk_size: 315, fft_size: 126, hop_size: 21, kept_bins: 64, channel_count: 2}
model: {activation_kind: relu, subband_count: 2, channel_count: 4}
training: {instruments: [kick, snare], target_instrument: null}
inference: {batch_size: 1, num_overlap: 2}
)");
    // A YAML::Node is a handle on shared data, so the keys set through `model` below land in
    // `root`. uper_swin_mask matches neither branch and keeps the common keys alone.
    auto model = root["model"];
    if (modelType == "tfc_tdf")
    {
        model["normalization_kind"] = "BatchNorm";
        model["scale_count"] = 2;
        model["scale_factors"] = YAML::Load("[2, 2]");
        model["block_depth"] = 1;
        model["channel_step"] = 2;
        model["tdf_reduction"] = 2;
    }
    else if (modelType == "segmentation_mask" || modelType == "segmentation_mask_variant")
    {
        model["decoder_kind"] = "unet";
        model["architecture_setting"] = "small_conv";
        root["unet_options"] = YAML::Load("{encoder_depth: 2, encoder_width: 4, decoder_width: 4}");
    }
    return root;
}

pexora::SeparationNetworkPtr build(const std::string& modelType, const YAML::Node& config)
{
    auto network = pexora::get_model_from_config(modelType, pexora::SeparationConfig(YAML::Clone(config))).first;
    if (!network)
        throw std::runtime_error("no network for " + modelType);
    return network;
}
}
