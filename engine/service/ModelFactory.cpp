/*
 * Maps model type names to builder functions and builds a network from a configuration. A lookup
 * copies the builder out of the shared table under a mutex; the audio entries are then checked, a
 * memory limit is set up, and the builder runs. The table is filled with the built-in types on
 * first use and can be extended or overridden by registration, which takes the same mutex.
 */
#include "service/ModelFactory.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "models/bandsplit/BandSplitFactory.h"
#include "models/common/ConfigurationBudget.h"
#include "models/common/ConstructionMemoryLimit.h"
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

// About an hour and a half at 44.1 kHz.
constexpr int64_t maxChunkSamples = int64_t(1) << 28;

// Returns a reference to the one shared table, so callers hold registryMutex for as long as they
// use it.
std::map<std::string, ModelBuilder>& registry()
{
    static std::map<std::string, ModelBuilder> builders = [] {
        std::map<std::string, ModelBuilder> b;
        b[model_types::bsRoformer] = [](const SeparationConfig& c) { return buildBsRoformerModel(c); };
        b[model_types::melBandRoformer] = [](const SeparationConfig& c) { return buildMelBandRoformerModel(c); };
        b[model_types::tfcTdf] = buildTfcTdfNetwork;
        b[model_types::demucs] = get_model;
        b[model_types::segmentationMask] = buildSegmentationMaskNet;
        b[model_types::segmentationMaskVariant] = buildSegmentationMaskNetVariant;
        b[model_types::uperSwinMask] = buildUperSwinMaskNet;
        // The band-split builders take one configuration section and explicit values instead of
        // the whole configuration, so these lambdas adapt them to the common signature.
        b[model_types::bandSplitRnn] = [](const SeparationConfig& c) {
            return buildBandSplitSeparator(c.section(config_keys::model), prefer_target_instrument(c), separationRate,
                                           c.chunkSize());
        };
        b[model_types::bandSplitRnnV2] = [](const SeparationConfig& c) {
            return buildBanditV2Model(c.section(config_keys::modelV2), prefer_target_instrument(c), separationRate,
                                      c.chunkSize());
        };
        b[model_types::scnet] = buildScnetModel;
        b[model_types::scnetVariant] = buildScnetVariantModel;
        return b;
    }();
    return builders;
}

// The audio entries every family may carry, whether or not its network reads
// them: a value no recording can have is refused.
void checkAudioSection(const SeparationConfig& config)
{
    // A configuration without an audio map passes unchecked.
    const auto audio = config.root()[config_keys::audio];
    if (!audio.IsDefined() || !audio.IsMap())
        return;
    ConfigurationBudget budget("configuration");
    auto checked = [&](const char* name, int64_t least, int64_t most) {
        const auto node = audio[name];
        // A missing or null entry is accepted; one that is present must decode as an integer, so
        // 44100.5 is refused.
        if (!node.IsDefined() || node.IsNull())
            return;
        int64_t value = 0;
        if (!YAML::convert<int64_t>::decode(node, value))
            budget.refuse(std::string("option 'audio.") + name + "' must be a whole number");
        budget.within(std::string("audio.") + name, value, least, most);
    };
    checked("sample_rate", 1000, 768000);
    checked("num_channels", 1, 64);
    checked(config_keys::chunkSize, 1, maxChunkSamples);
}
}

std::pair<SeparationNetworkPtr, SeparationConfig> get_model_from_config(const std::string& modelType,
                                                                        const SeparationConfig& config)
{
    // The copy lets the build run without the lock, so a long build does not hold up other
    // lookups, and replacing the type meanwhile does not affect it.
    ModelBuilder builder;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto found = registry().find(modelType);
        if (found != registry().end())
            builder = found->second;
    }
    // An empty function registered for a type counts as unrecognised too.
    if (!builder)
    {
        printLine("Model type not recognised: " + modelType);
        return { nullptr, config };
    }
    checkAudioSection(config);
    // Behind every family's own checks: nothing it builds may take more than
    // twice the parameter budget.
    ConstructionMemoryLimit limit(2 * parameterBudgetBytes);
    // The limit object is still alive while this expression runs the builder.
    return { builder(config), config };
}

void registerModelType(const std::string& modelType, ModelBuilder builder)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry()[modelType] = std::move(builder);
}
}
