#include "models/bandsplit/BandSplitFactory.h"

#include <stdexcept>

#include "models/bandsplit/Separators.h"

namespace pexora
{
namespace
{
std::string listText(const std::vector<std::string>& names)
{
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text + "]";
}
}

void checkStemsAndRate(const std::string& network, const std::string& stemsOption,
                       const std::vector<std::string>& stems, const std::vector<std::string>& selectedStems,
                       int64_t sampleRate, int64_t engineSampleRate)
{
    if (stems != selectedStems)
        throw std::invalid_argument(network + ": option '" + stemsOption + "' " + listText(stems)
                                    + " must be the configuration's stem selection " + listText(selectedStems));
    if (sampleRate != engineSampleRate)
        throw std::invalid_argument(network + ": option 'sample_rate' is " + std::to_string(sampleRate)
                                    + ", the engine separates at " + std::to_string(engineSampleRate) + " Hz");
}

SeparationNetworkPtr buildBandSplitSeparator(const YAML::Node& modelSection,
                                             const std::vector<std::string>& selectedStems, int64_t engineSampleRate)
{
    auto options = SeparatorOptions::fromYaml(modelSection);
    checkStemsAndRate("BandSplitSeparator", "stems", options.stems, selectedStems, options.sample_rate,
                      engineSampleRate);
    return std::make_shared<BandSplitSeparator>(options);
}
}
