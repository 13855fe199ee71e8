#include "models/unet/UperSwinMaskNet.h"

namespace pexora
{
UperSwinMaskNet::UperSwinMaskNet(const SeparationConfig& config)
    : FoldedSpectrogramNetwork(config, "UperSwinMaskNet", /*deviceFallback=*/false)
{
    finishOptions();
    registerEntryConv();
    upernet_model = register_module("upernet_model", UperNetSwinModel::from_variant(upernetSwinVariant));
    upernet_model->replaceClassifiers(width);
    upernet_model->replacePatchProjection(width);
    registerOutputHead();
}
}
