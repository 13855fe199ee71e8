#include "models/bandsplit/bandit_v2/BanditV2Factory.h"

#include "models/bandsplit/BandSplitFactory.h"
#include "models/bandsplit/bandit_v2/BanditV2Model.h"

namespace pexora
{
SeparationNetworkPtr buildBanditV2Model(const YAML::Node& section, const std::vector<std::string>& selectedStems,
                                        int64_t engineSampleRate)
{
    const auto options = bandit_v2::BanditV2Options::fromYaml(section);
    checkStemsAndRate("BanditV2Model", "stem_names", options.stem_names, selectedStems, options.sample_rate,
                      engineSampleRate);
    return std::make_shared<bandit_v2::BanditV2Model>(options);
}
}
