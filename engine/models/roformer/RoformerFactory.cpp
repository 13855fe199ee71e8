#include "models/roformer/RoformerFactory.h"

#include <stdexcept>

namespace pexora
{
SeparationNetworkPtr buildBsRoformerModel(const YAML::Node&)
{
    throw std::runtime_error("BsRoformerModel is not built yet");
}

SeparationNetworkPtr buildMelBandRoformerModel(const YAML::Node&)
{
    throw std::runtime_error("MelBandRoformerModel is not built yet");
}
}
