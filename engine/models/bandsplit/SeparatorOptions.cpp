/*
 * Reads the separator's settings from YAML and hands them on to the parts that need them. fromYaml
 * fills one options object; frontEndOptions copies out the transform settings. The band option is
 * either a name or an explicit list, so resolveBandLayout must turn it into a layout before
 * coreNetworkOptions can combine that layout with the remaining settings.
 */
#include "models/bandsplit/SeparatorOptions.h"

#include <cmath>

#include "models/common/ModelOptionReader.h"

namespace pexora
{
namespace
{
// Only the form is checked: [[0, 4], [4, 9]] gives two bands, while order, gaps and overlaps are
// left to later checks. The code relies on typeError not returning, since the lines after it use
// both elements.
BandSpecList readBandPairs(ModelOptionReader& r, const std::string& name, const YAML::Node& node)
{
    const auto expected = "a layout name or a list of [start, end] bin pairs";
    BandSpecList bands;
    for (const auto& pair : node)
    {
        if (!pair.IsSequence() || pair.size() != 2)
            r.typeError(name, expected);
        int64_t edges[2] = {};
        for (int i = 0; i < 2; ++i)
        {
            double value = 0.0;
            // Decoding as a double lets 4.0 pass as bin 4, while 4.5 differs from its floor and is
            // refused.
            if (!YAML::convert<double>::decode(pair[i], value) || value != std::floor(value))
                r.typeError(name, std::string(expected) + " (bins are whole numbers)");
            edges[i] = static_cast<int64_t>(value);
        }
        bands.emplace_back(edges[0], edges[1]);
    }
    return bands;
}
}

SeparatorOptions SeparatorOptions::fromYaml(const YAML::Node& section)
{
    SeparatorOptions o;
    ModelOptionReader r(section, "BandSplitSeparator");
    r.require("in_channels", o.in_channels);
    r.require("stems", o.stems);
    {
        r.requirePresent("band_specs");
        // Read by hand because two forms are allowed. Any scalar is kept as text, even a bare
        // number, and is only looked up as a layout name in resolveBandLayout.
        auto node = r.node("band_specs");
        if (node.IsScalar())
            o.band_specs = node.as<std::string>();
        else if (node.IsSequence())
            o.band_specs = readBandPairs(r, "band_specs", node);
        else
            r.typeError("band_specs", "a layout name or a list of [start, end] bin pairs");
    }
    r.require("sample_rate", o.sample_rate);
    r.read("band_split_switch_1", o.band_split_switch_1);
    r.read("band_split_switch_2", o.band_split_switch_2);
    r.read("band_split_switch_3", o.band_split_switch_3);
    r.read("band_split_switch_4", o.band_split_switch_4);
    r.read("tf_num_layers", o.tf_num_layers);
    r.read("feature_dim", o.feature_dim);
    r.read("tf_hidden_dim", o.tf_hidden_dim);
    r.read("mask_int_option", o.mask_int_option);
    r.read("tf_bidirectional", o.tf_bidirectional);
    r.read("rnn_kind", o.rnn_kind);
    r.read("mlp_dim", o.mlp_dim);
    r.read("activation_name", o.activation_name);
    r.read("activation_options", o.activation_options);
    r.read("mask_switch_1", o.mask_switch_1);
    r.read("fft_size", o.fft_size);
    r.read("window_length", o.window_length);
    r.read("hop_length", o.hop_length);
    r.read("window_name", o.window_name);
    r.read("window_options", o.window_options);
    r.read("spectrogram_power", o.spectrogram_power);
    r.read("transform_switch_a", o.transform_switch_a);
    r.read("transform_switch_b", o.transform_switch_b);
    r.read("transform_text_option", o.transform_text_option);
    r.read("transform_switch_c", o.transform_switch_c);
    r.read("band_count", o.band_count);
    r.read("mask_switch_2", o.mask_switch_2);
    r.read("extra_flag", o.extra_flag);
    r.read("mask_switch_3", o.mask_switch_3);
    r.read("freeze_core_parts", o.freeze_core_parts);
    r.finish();
    // Refused here, so options read from YAML always reach the core network with mult_add_masks
    // false.
    if (o.mask_switch_3)
        r.typeError("mask_switch_3", "false (mult-add masks need an estimator that no network here has)");
    return o;
}

// Several fields change name on the way: hop_length becomes hop_size, window_options becomes
// transform_extra and spectrogram_power becomes reserved_size. A new transform setting has to be
// added here as well as in fromYaml.
SpectralFrontEndOptions SeparatorOptions::frontEndOptions() const
{
    SpectralFrontEndOptions f;
    f.fft_size = fft_size;
    f.window_length = window_length;
    f.hop_size = hop_length;
    f.window_name = window_name;
    f.transform_extra = window_options;
    f.reserved_size = spectrogram_power;
    f.transform_flag_a = transform_switch_a;
    f.transform_flag_b = transform_switch_b;
    f.transform_mode = transform_text_option;
    f.transform_flag_c = transform_switch_c;
    return f;
}

int64_t SeparatorOptions::freqBinCount() const
{
    return oneSidedBinCount(fft_size);
}

// The layout must have been resolved with the same fft_size as s, because freq_bins comes from s
// while the band edges come from the layout; an overlapping mask estimator rejects bands that end
// beyond freq_bins.
CoreNetworkOptions coreNetworkOptions(const SeparatorOptions& s, const BandLayout& layout)
{
    CoreNetworkOptions c;
    c.channels = s.in_channels;
    c.stem_names = s.stems;
    c.band_specs = layout.band_specs;
    c.require_no_overlap = s.band_split_switch_1;
    c.require_no_gap = s.band_split_switch_2;
    c.unsupported_flag = s.band_split_switch_3;
    c.joint_channel_projection = s.band_split_switch_4;
    c.sequence_depth = s.tf_num_layers;
    c.embedding_width = s.feature_dim;
    c.sequence_hidden_width = s.tf_hidden_dim;
    c.sequence_flag = s.tf_bidirectional;
    c.sequence_kind = s.rnn_kind;
    // fromYaml does not set spare_rate or the five mask_option fields, so after reading YAML they
    // still hold their initial values.
    c.sequence_real_option = s.spare_rate;
    c.hidden_width = s.mlp_dim;
    c.condition_width = s.mask_int_option;
    c.activation_name = s.activation_name;
    c.activation_options = s.activation_options;
    c.complex_output = s.mask_switch_1;
    c.overlapping_bands = layout.overlapping_bands;
    c.band_weights = layout.freq_weights;
    c.freq_bins = s.freqBinCount();
    c.use_band_weights = s.mask_switch_2;
    c.mult_add_masks = s.mask_switch_3;
    c.kernel_option_1 = s.mask_option_1;
    c.kernel_option_2 = s.mask_option_2;
    c.kernel_option_3 = s.mask_option_3;
    c.kernel_option_4 = s.mask_option_4;
    c.kernel_option_5 = s.mask_option_5;
    return c;
}

// fft_size, sample_rate and band_count matter only for a named layout; an explicit list is already
// in bins and is returned unchanged.
BandLayout resolveBandLayout(const BandLayoutOption& option, int64_t fft_size, int64_t sample_rate,
                             std::optional<int64_t> band_count)
{
    if (const auto* name = std::get_if<std::string>(&option))
        return get_band_specs(*name, fft_size, sample_rate, band_count);
    // An explicit list carries no frequency weights and is marked as not overlapping, even if its
    // pairs share bins.
    return { std::get<BandSpecList>(option), std::nullopt, false };
}
}
