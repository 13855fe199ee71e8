/*
 * Fills the mask estimators' options from plain arguments, with MaskHead as the class for the band
 * heads; freq_bins and band_weights are not set here and are left to the caller.
 */
#include "models/bandsplit/bandit_v2/SharedLayers.h"

#include "models/bandsplit/bandit_v2/MaskHeads.h"

namespace pexora::bandit_v2
{
MaskEstimatorOptions maskEstimationOptions(const BandSpecList& band_specs, int64_t feature_width, int64_t hidden_width,
                                           int64_t channel_count, const std::string& activation_name,
                                           const std::optional<NamedOptions>& activation_options, bool complex_valued)
{
    MaskEstimatorOptions o;
    o.band_specs = band_specs;
    o.feature_width = feature_width;
    o.hidden_width = hidden_width;
    o.channels = channel_count;
    o.activation_name = activation_name;
    o.activation_options = activation_options;
    o.complex_output = complex_valued;
    o.band_head_class = makeBandHead<MaskHead>;
    // OverlapMaskEstimation scales its bands only if this is turned on and band_weights are
    // present.
    o.use_band_weights = false;
    return o;
}
}
