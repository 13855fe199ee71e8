#include "service/ModelFactory.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "models/bandsplit/BandSplitFactory.h"
#include "models/bandsplit/bandit_v2/BanditV2Factory.h"
#include "models/demucs/DemucsFactory.h"
#include "models/roformer/RoformerFactory.h"
#include "models/scnet/ScnetFactory.h"
#include "models/unet/UnetFactory.h"
#include "service/BatchRun.h"
#include "service/EngineLog.h"

namespace pexora
{
namespace
{
std::mutex registryMutex;

std::map<std::string, ModelBuilder>& registry()
{
    static std::map<std::string, ModelBuilder> builders = [] {
        std::map<std::string, ModelBuilder> b;
        b[model_types::bsRoformer] = [](const SeparationConfig& c) {
            return buildBsRoformerModel(c.section(config_keys::model));
        };
        b[model_types::melBandRoformer] = [](const SeparationConfig& c) {
            return buildMelBandRoformerModel(c.section(config_keys::model));
        };
        b[model_types::tfcTdf] = buildTfcTdfNetwork;
        b[model_types::demucs] = get_model;
        b[model_types::segmentationMask] = buildSegmentationMaskNet;
        b[model_types::segmentationMaskVariant] = buildSegmentationMaskNetVariant;
        b[model_types::uperSwinMask] = buildUperSwinMaskNet;
        b[model_types::bandSplitRnn] = [](const SeparationConfig& c) {
            return buildBandSplitSeparator(c.section(config_keys::model), prefer_target_instrument(c), separationRate);
        };
        b[model_types::bandSplitRnnV2] = [](const SeparationConfig& c) {
            return buildBanditV2Model(c.section(config_keys::modelV2), prefer_target_instrument(c), separationRate);
        };
        b[model_types::scnet] = buildScnetModel;
        b[model_types::scnetVariant] = buildScnetVariantModel;
        return b;
    }();
    return builders;
}
}

std::pair<SeparationNetworkPtr, SeparationConfig> get_model_from_config(const std::string& modelType,
                                                                        const SeparationConfig& config)
{
    ModelBuilder builder;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto found = registry().find(modelType);
        if (found != registry().end())
            builder = found->second;
    }
    if (!builder)
    {
        printLine("Model type not recognised: " + modelType);
        return { nullptr, config };
    }
    return { builder(config), config };
}

void registerModelType(const std::string& modelType, ModelBuilder builder)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry()[modelType] = std::move(builder);
}
}
