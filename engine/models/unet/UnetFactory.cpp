/*
 * Constructs each spectrogram U-Net from the configuration and returns it as the common network
 * pointer, so callers need not include the concrete classes; an exception thrown by a constructor
 * passes through to the caller.
 */
#include "models/unet/UnetFactory.h"

#include "models/unet/SegmentationMaskNet.h"
#include "models/unet/TfcTdfNetwork.h"
#include "models/unet/UperSwinMaskNet.h"

namespace pexora
{
SeparationNetworkPtr buildTfcTdfNetwork(const SeparationConfig& config)
{
    return std::make_shared<TfcTdfNetwork>(config);
}

SeparationNetworkPtr buildSegmentationMaskNet(const SeparationConfig& config)
{
    return std::make_shared<SegmentationMaskNet>(config);
}

SeparationNetworkPtr buildSegmentationMaskNetVariant(const SeparationConfig& config)
{
    return std::make_shared<SegmentationMaskNetVariant>(config);
}

SeparationNetworkPtr buildUperSwinMaskNet(const SeparationConfig& config)
{
    return std::make_shared<UperSwinMaskNet>(config);
}
}
