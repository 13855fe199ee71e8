#pragma once

#include "models/bandsplit/BandChecks.h"
#include "models/bandsplit/FilterBanks.h"
#include "models/bandsplit/FilterbankBandSpecification.h"
#include "models/bandsplit/FixedBandLayouts.h"
#include "models/bandsplit/MaskEstimators.h"
#include "models/bandsplit/TfModelBase.h"

// The second band-split RNN shares its band layouts, band checks, filter banks,
// mask-estimation base, side-by-side estimator and time-frequency base with the
// first: these are the first version's classes under the second version's
// names. The band functions (band_widths_from_specs, check_nonzero_bandwidth,
// check_no_gap, check_no_overlap) and filter banks (mel_filterbank,
// musical_filterbank) carry the same names in both.
//
// Member and option names that differ:
//   band layouts:  bin_count              is max_index
//   head options:  band_width             is BandMaskHeadOptions::band_bins
//                  channel_count          is BandMaskHeadOptions::channels
//                  complex_valued         is BandMaskHeadOptions::complex_output
//   estimators:    channel_count          is MaskEstimatorOptions::channels
//                  complex_valued         is MaskEstimatorOptions::complex_output
//                  head_class             is MaskEstimatorOptions::band_head_class
//                  head_options           is MaskEstimatorOptions::band_head_options
//                  bin_count              is MaskEstimatorOptions::freq_bins
//                  conditioning_width     is MaskEstimatorOptions::condition_width
//                  apply_band_weights     is MaskEstimatorOptions::use_band_weights
//                  band_widths            is MultiBandMaskEstimator::band_bin_counts
namespace pexora::bandit_v2
{
using BandSpecBase = BandSpecification;
using VersionedBandSpec = VersionedBandSpecification;
using FixedVersionBandSpec = FixedVersionBandSpecification;
using LowSplitBandSpec = FirstSplitBandSpecification;
using MidSplitBandSpec = SecondSplitBandSpecification;
using FilterBankBandSpec = FilterbankBandSpecification;
using MelBandSpec = MelBandSpecification;
using MusicalBandSpec = MusicalBandSpecification;

using TfModuleBase = TfModelBase;

using MaskModuleBase = MaskEstimatorRoot;
using MaskEstimationBase = MultiBandMaskEstimator;
using PlainMaskEstimation = NonOverlappingMaskEstimator;

// The mask estimators' options under the second version's names, with its
// own head class (MaskHead) unless another is given.
MaskEstimatorOptions maskEstimationOptions(const BandSpecList& band_specs, int64_t feature_width, int64_t hidden_width,
                                           int64_t channel_count, const std::string& activation_name,
                                           const std::optional<NamedOptions>& activation_options, bool complex_valued);
}
