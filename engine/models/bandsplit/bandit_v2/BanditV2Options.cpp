/*
 * Reads a configuration section into a BanditV2Options value and derives from it what the spectral
 * code needs. Each entry overwrites one field of a default-built struct, and the reader closes
 * with a check of the whole section. The two const methods work on the filled struct alone, so
 * they serve equally for options built by hand.
 */
#include "models/bandsplit/bandit_v2/BanditV2Options.h"

#include "models/bandsplit/BandSpecList.h"
#include "models/common/ModelOptionReader.h"

namespace pexora::bandit_v2
{
BanditV2Options BanditV2Options::fromYaml(const YAML::Node& section)
{
    BanditV2Options o;
    ModelOptionReader r(section, "BanditV2Model");
    // These have to be in the section even where the struct has a default: channel_count's 1 or
    // band_count's 64 serve only options built without a section.
    r.require("channel_count", o.channel_count);
    r.require("stem_names", o.stem_names);
    r.require("band_layout_kind", o.band_layout_kind);
    r.require("band_count", o.band_count);
    r.read("reject_overlap", o.reject_overlap);
    r.read("reject_gaps", o.reject_gaps);
    r.read("unsupported_variant", o.unsupported_variant);
    r.read("fold_channels", o.fold_channels);
    r.read("layer_count", o.layer_count);
    r.read("feature_width", o.feature_width);
    r.read("hidden_width", o.hidden_width);
    r.read("both_directions", o.both_directions);
    r.read("recurrent_kind", o.recurrent_kind);
    r.read("mask_hidden_width", o.mask_hidden_width);
    r.read("activation_name", o.activation_name);
    r.read("activation_options", o.activation_options);
    r.read("complex_valued", o.complex_valued);
    r.read("apply_band_weights", o.apply_band_weights);
    r.read("fft_size", o.fft_size);
    r.read("spectral_setting_a", o.spectral_setting_a);
    r.read("spectral_setting_b", o.spectral_setting_b);
    r.read("window_function_name", o.window_function_name);
    r.read("window_function_options", o.window_function_options);
    r.read("forward_only_setting", o.forward_only_setting);
    r.read("spectral_flag_a", o.spectral_flag_a);
    r.read("spectral_flag_b", o.spectral_flag_b);
    r.read("spectral_setting_c", o.spectral_setting_c);
    r.read("spectral_flag_c", o.spectral_flag_c);
    r.require("sample_rate", o.sample_rate);
    // The values are dropped; accepting the names keeps a section that holds them from being
    // refused for unknown options.
    for (const char* name : unusedOptions)
        r.accept(name);
    // Must stay last, as a name not read or accepted before it would count as unknown.
    r.finish();
    return o;
}

SpectralFrontEndOptions BanditV2Options::frontEndOptions() const
{
    SpectralFrontEndOptions f;
    f.fft_size = fft_size;
    // Passed on as it is, so an absent value stays absent; the fallback to fft_size is not applied
    // here.
    f.window_length = spectral_setting_a;
    f.hop_size = spectral_setting_b;
    f.window_name = window_function_name;
    f.transform_extra = window_function_options;
    f.reserved_size = forward_only_setting;
    f.transform_flag_a = spectral_flag_a;
    f.transform_flag_b = spectral_flag_b;
    f.transform_mode = spectral_setting_c;
    f.transform_flag_c = spectral_flag_c;
    return f;
}

int64_t BanditV2Options::binCount() const
{
    // Depends on fft_size alone: 2048 gives 1025 bins, from 0 to 1024.
    return oneSidedBinCount(fft_size);
}
}
