#pragma once

#include "models/common/SeparationNetwork.h"
#include "models/common/SeparationConfig.h"

namespace pexora
{
// The spectrogram U-Nets, each built from the whole configuration (audio,
// model and training sections; the segmentation networks also read their
// architecture's options section).
SeparationNetworkPtr buildTfcTdfNetwork(const SeparationConfig& config);
SeparationNetworkPtr buildSegmentationMaskNet(const SeparationConfig& config);
SeparationNetworkPtr buildSegmentationMaskNetVariant(const SeparationConfig& config);
SeparationNetworkPtr buildUperSwinMaskNet(const SeparationConfig& config);
}
