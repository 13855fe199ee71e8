#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/bandsplit/BandSpecSelection.h"
#include "models/bandsplit/CoreNetworks.h"
#include "models/bandsplit/SpectralFrontEnd.h"

namespace pexora
{
// A band layout option: a layout name, or the bands themselves.
using BandLayoutOption = std::variant<std::string, BandSpecList>;
// A per-stem layout option: a map layout name, or stem -> bands.
using BandLayoutMapOption = std::variant<std::string, std::vector<std::pair<std::string, BandSpecList>>>;

// The separators' named options; each separator takes its own share.
struct SeparatorOptions
{
    int64_t in_channels = 1;
    std::vector<std::string> stems;
    BandLayoutOption band_specs = std::string("versioned");
    BandLayoutMapOption band_specs_map = std::string(band_layout_names::fourStemMap);
    int64_t sample_rate = 44100;
    bool band_split_switch_1 = false; // bands must not start below bin 0
    bool band_split_switch_2 = false; // bands must start at bin 0 without gaps
    bool band_split_switch_3 = false; // must stay false
    bool band_split_switch_4 = true;  // project all channels of a band together
    int64_t tf_num_layers = 2;
    int64_t feature_dim = 64;
    int64_t tf_hidden_dim = 128;
    int64_t mask_int_option = 0; // conditioning width of the mask estimators
    bool tf_bidirectional = true;
    std::string rnn_kind = "LSTM";
    double spare_rate = 0.0;
    int64_t mlp_dim = 128;
    std::string activation_name = "Tanh";
    std::optional<NamedOptions> activation_options;
    bool mask_switch_1 = true; // complex masks
    int64_t fft_size = 2048;
    std::optional<int64_t> window_length;
    int64_t hop_length = 512;
    std::string window_name = "hann_window";
    std::optional<NamedOptions> window_options;
    std::optional<int64_t> spectrogram_power;
    bool transform_switch_a = true;                // centred frames
    bool transform_switch_b = false;               // normalised transform
    std::string transform_text_option = "reflect"; // padding mode
    bool transform_switch_c = true;                // one-sided spectrum
    std::optional<int64_t> band_count;
    bool mask_switch_2 = true; // weight overlapping bands' masks
    bool extra_flag = false;
    bool mask_switch_3 = false; // mult-add masks: refused
    bool freeze_core_parts = false;
    int64_t mask_option_1 = 0, mask_option_2 = 0, mask_option_3 = 0, mask_option_4 = 0, mask_option_5 = 0;

    // BandSplitSeparator's 33 options from a configuration section; an unknown
    // or missing option (in_channels, stems, band_specs, sample_rate) is an
    // error naming it.
    static SeparatorOptions fromYaml(const YAML::Node& section);

    SpectralFrontEndOptions frontEndOptions() const;
    // Number of one-sided bins of fft_size.
    int64_t freqBinCount() const;
};

// The separators' option names mapped onto the core networks' options, with
// the resolved layout.
CoreNetworkOptions coreNetworkOptions(const SeparatorOptions& options, const BandLayout& layout);

// Resolves a layout option: names through band-spec selection; explicit bands
// as given (no weights, no overlap).
BandLayout resolveBandLayout(const BandLayoutOption& option, int64_t fft_size, int64_t sample_rate,
                             std::optional<int64_t> band_count);
}
