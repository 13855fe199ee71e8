#include "models/roformer/RoformerFactory.h"

#include <stdexcept>

#include "models/roformer/BsRoformerModel.h"

namespace pexora
{
SeparationNetworkPtr buildBsRoformerModel(const YAML::Node& modelSection)
{
    return std::make_shared<BsRoformerModel>(BsRoformerOptions::fromYaml(modelSection));
}

SeparationNetworkPtr buildMelBandRoformerModel(const YAML::Node&)
{
    throw std::runtime_error("MelBandRoformerModel is not built yet");
}
}
