#include "models/scnet/ScnetFactory.h"

#include <stdexcept>

#include "models/scnet/ScnetModel.h"
#include "models/scnet/variant/ScnetVariantModel.h"

namespace pexora
{
namespace
{
void requireSelectedStemCount(const std::string& network, const std::string& option, size_t count,
                              const SeparationConfig& config)
{
    const auto selected = prefer_target_instrument(config).size();
    if (count != selected)
        throw std::invalid_argument(network + ": option '" + option + "' gives " + std::to_string(count)
                                    + " stems, the configuration selects " + std::to_string(selected));
}
}

SeparationNetworkPtr buildScnetModel(const SeparationConfig& config)
{
    auto options = ScnetOptions::fromYaml(config.section(config_keys::model));
    requireSelectedStemCount("ScnetModel", "stem_names", options.stem_names.size(), config);
    return std::make_shared<ScnetModel>(options);
}

SeparationNetworkPtr buildScnetVariantModel(const SeparationConfig& config)
{
    auto options = ScnetVariantOptions::fromYaml(config.section(config_keys::model));
    requireSelectedStemCount("ScnetVariantModel", "stem_count",
                             static_cast<size_t>(std::max<int64_t>(options.stem_count, 0)), config);
    return std::make_shared<ScnetVariantModel>(options);
}
}
