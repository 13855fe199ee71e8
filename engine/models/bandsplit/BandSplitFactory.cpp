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

SeparationNetworkPtr buildBandSplitSeparator(const YAML::Node& modelSection, const std::vector<std::string>& selectedStems,
    int64_t engineSampleRate)
{
    auto options = SeparatorOptions::fromYaml(modelSection);
    if (options.stems != selectedStems)
        throw std::invalid_argument("BandSplitSeparator: option 'stems' " + listText(options.stems)
                                    + " must be the configuration's stem selection " + listText(selectedStems));
    if (options.sample_rate != engineSampleRate)
        throw std::invalid_argument("BandSplitSeparator: option 'sample_rate' is " + std::to_string(options.sample_rate)
                                    + ", the engine separates at " + std::to_string(engineSampleRate) + " Hz");
    return std::make_shared<BandSplitSeparator>(options);
}
}
