/*
 * Turns a configuration into a network. The overloads that take a model section parse its options
 * and construct at once; those that take the whole configuration first send the parsed options
 * through one common check of ranges, stems and chunk size. The two networks differ there in where
 * the band count comes from and in its upper limit.
 */
#include "models/roformer/RoformerFactory.h"

#include "models/common/ConfigurationBudget.h"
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

namespace
{
constexpr int64_t maxBandWidths = 4096;
constexpr int64_t maxMelBands = 1024;

void checkAgainstConfiguration(const std::string& network, const RoformerSharedOptions& o, const char* bandOption,
                               int64_t bandCount, int64_t maxBands, const SeparationConfig& config)
{
    ConfigurationBudget budget(network);
    // The ranges come first because checkChunk divides by hop_size, which has to be at least 1.
    o.checkRanges(budget);
    budget.within(bandOption, bandCount, 2, maxBands);
    const auto selected = static_cast<int64_t>(prefer_target_instrument(config).size());
    // With two instruments selected, a stem_count of 4 is refused and the message gives both
    // numbers.
    if (o.stem_count != selected)
        budget.refuse("option 'stem_count' gives " + std::to_string(o.stem_count) + " stems, the configuration selects "
                      + std::to_string(selected));
    o.checkChunk(budget, bandCount, config.chunkSize());
}
}

SeparationNetworkPtr buildBsRoformerModel(const SeparationConfig& config)
{
    const auto options = BsRoformerOptions::fromYaml(config.section(config_keys::model));
    // The band count is the length of the width list here; the mel-band network has it as an
    // option of its own.
    checkAgainstConfiguration("BsRoformerModel", options, "band_widths",
                              static_cast<int64_t>(options.band_widths.size()), maxBandWidths, config);
    return std::make_shared<BsRoformerModel>(options);
}

SeparationNetworkPtr buildMelBandRoformerModel(const SeparationConfig& config)
{
    const auto options = MelBandRoformerOptions::fromYaml(config.section(config_keys::model));
    checkAgainstConfiguration("MelBandRoformerModel", options, "band_count", options.band_count, maxMelBands, config);
    return std::make_shared<MelBandRoformerModel>(options);
}
}
