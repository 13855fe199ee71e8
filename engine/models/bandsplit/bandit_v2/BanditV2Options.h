#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <vector>

#include "models/bandsplit/SpectralFrontEnd.h"
#include "models/common/NamedOptions.h"

namespace pexora::bandit_v2
{
// The one band layout the network builds (MusicalBandSpec), by name.
inline constexpr const char* musicalLayoutKind = "musical";

// BanditV2Model's 33 named options, in their order.
struct BanditV2Options
{
    int64_t channel_count = 1; // channels of every item the layers see: 1 (channels are folded into the batch)
    std::vector<std::string> stem_names;
    std::string band_layout_kind = musicalLayoutKind;
    int64_t band_count = 64;
    bool reject_overlap = true; // bands must not start below bin 0
    bool reject_gaps = true;    // bands must start at bin 0 without gaps
    bool unsupported_variant = false;
    bool fold_channels = true;
    int64_t layer_count = 4;
    int64_t feature_width = 128;
    int64_t hidden_width = 256;
    bool both_directions = true;
    std::string recurrent_kind = "LSTM";
    int64_t mask_hidden_width = 512;
    std::string activation_name = "Tanh";
    std::optional<NamedOptions> activation_options;
    bool complex_valued = true;
    bool apply_band_weights = true;
    int64_t fft_size = 2048;
    std::optional<int64_t> spectral_setting_a; // window length; absent: fft_size
    int64_t spectral_setting_b = 512;          // hop length
    std::string window_function_name = "hann_window";
    std::optional<NamedOptions> window_function_options;
    std::optional<int64_t> forward_only_setting; // must stay absent
    bool spectral_flag_a = true;                 // centred frames
    bool spectral_flag_b = false;                // normalised transform
    std::string spectral_setting_c = "reflect";  // padding mode
    bool spectral_flag_c = true;                 // one-sided spectrum
    int64_t sample_rate = 44100;
    // Options 30 to 33, accepted with any value and not used.
    static constexpr const char* unusedOptions[] = { "reserved_option_1", "reserved_option_2", "reserved_option_3",
                                                     "reserved_option_4" };

    // From a configuration section, every entry one named option. An unknown
    // option, a missing required one (channel_count, stem_names,
    // band_layout_kind, band_count, sample_rate) or a value of the wrong type
    // is an error naming it.
    static BanditV2Options fromYaml(const YAML::Node& section);

    // The spectral front end's options under their names there.
    SpectralFrontEndOptions frontEndOptions() const;
    // One-sided bins of fft_size.
    int64_t binCount() const;
};
}
