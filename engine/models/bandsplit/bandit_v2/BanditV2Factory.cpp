#include "models/bandsplit/bandit_v2/BanditV2Factory.h"

#include "models/bandsplit/BandSplitFactory.h"
#include "models/bandsplit/bandit_v2/BanditV2Model.h"

namespace pexora
{
SeparationNetworkPtr buildBanditV2Model(const YAML::Node& section, const std::vector<std::string>& selectedStems,
                                        int64_t engineSampleRate, int64_t chunkSamples)
{
    const auto options = bandit_v2::BanditV2Options::fromYaml(section);
    checkStemsAndRate("BanditV2Model", "stem_names", options.stem_names, selectedStems, options.sample_rate,
                      engineSampleRate);
    checkBandSplitSizes("BanditV2Model",
                        { options.channel_count,
                          options.fft_size,
                          options.spectral_setting_a.value_or(options.fft_size),
                          options.spectral_setting_b,
                          options.band_count,
                          options.layer_count,
                          options.feature_width,
                          options.hidden_width,
                          options.mask_hidden_width,
                          static_cast<int64_t>(options.stem_names.size()),
                          options.both_directions,
                          { "channel_count", "fft_size", "spectral_setting_a", "spectral_setting_b", "band_count",
                            "layer_count", "feature_width", "hidden_width", "mask_hidden_width" } },
                        chunkSamples);
    return std::make_shared<bandit_v2::BanditV2Model>(options);
}
}
