#pragma once

namespace pexora
{
// The engine's model-type texts, one per network family, matched exactly.
namespace model_types
{
inline constexpr const char* tfcTdf = "tfc_tdf";
inline constexpr const char* demucs = "demucs";
inline constexpr const char* segmentationMask = "segmentation_mask";
inline constexpr const char* segmentationMaskVariant = "segmentation_mask_variant";
inline constexpr const char* uperSwinMask = "uper_swin_mask";
inline constexpr const char* bsRoformer = "bs_roformer";
inline constexpr const char* melBandRoformer = "mel_band_roformer";
inline constexpr const char* bandSplitRnn = "band_split_rnn";
inline constexpr const char* bandSplitRnnV2 = "band_split_rnn_v2";
inline constexpr const char* scnet = "scnet";
inline constexpr const char* scnetVariant = "scnet_variant";
}

// Used whenever a start does not name a model type.
inline constexpr const char* defaultModelType = model_types::bsRoformer;
}
