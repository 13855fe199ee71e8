#include "models/unet/UperSwinMaskNet.h"

namespace pexora
{
UperSwinMaskNet::UperSwinMaskNet(const SeparationConfig& config)
    : FoldedSpectrogramNetwork(config, "UperSwinMaskNet", /*deviceFallback=*/false)
{
    finishOptions();
    // The backbone's sizes are fixed; the width reaches its patch projection
    // and classifiers, and the head's maps cover the features at full size.
    budget.parameters("channel_count", ConfigurationBudget::times(width, 1024));
    budget.activations("audio.hop_size", ConfigurationBudget::times(
                                             ConfigurationBudget::times(chunk_frames, bandRows()), 256 + 2 * width));
    registerEntryConv();
    upernet_model = register_module("upernet_model", UperNetSwinModel::from_variant(upernetSwinVariant));
    upernet_model->replaceClassifiers(width);
    upernet_model->replacePatchProjection(width);
    registerOutputHead();
}
}
