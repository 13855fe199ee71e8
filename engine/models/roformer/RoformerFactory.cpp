#include "models/roformer/RoformerFactory.h"

#include "models/roformer/BsRoformerModel.h"
#include "models/roformer/MelBandRoformerModel.h"

namespace pexora
{
SeparationNetworkPtr buildBsRoformerModel(const YAML::Node& modelSection)
{
    return std::make_shared<BsRoformerModel>(BsRoformerOptions::fromYaml(modelSection));
}

SeparationNetworkPtr buildMelBandRoformerModel(const YAML::Node& modelSection)
{
    return std::make_shared<MelBandRoformerModel>(MelBandRoformerOptions::fromYaml(modelSection));
}
}
