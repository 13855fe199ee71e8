#pragma once

#include <torch/torch.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/bandsplit/SpectralFrontEnd.h"
#include "models/bandsplit/bandit_v2/BandSplitLayerV2.h"
#include "models/bandsplit/bandit_v2/BanditV2Options.h"
#include "models/bandsplit/bandit_v2/OverlapMaskEstimation.h"
#include "models/bandsplit/bandit_v2/SharedLayers.h"
#include "models/bandsplit/bandit_v2/TimeFrequencyStackV2.h"
#include "models/common/SeparationNetwork.h"

namespace pexora::bandit_v2
{
// A waveform (items x 1 x samples) and its complex spectrogram.
struct SignalPair
{
    torch::Tensor audio;
    torch::Tensor spectrogram;
};

// What one call works on: the mixture, and per stem its estimate, in the
// order the estimators ran.
struct SeparationBatch
{
    SignalPair mixture;
    std::vector<std::pair<std::string, SignalPair>> estimates;
};

// Layer-module root of the end-to-end networks.
class EndToEndBase : public SeparationNetwork
{
};

// Everything the stems share: the spectral transforms, the band layout, the
// band split and the time-frequency stack. Every channel of every chunk is
// separated as its own one-channel item.
class BanditV2Base : public EndToEndBase
{
public:
    // Builds the shared parts from the options (the base's 23 of them).
    explicit BanditV2Base(const BanditV2Options& options);

    void instantitate_spectral(const BanditV2Options& options);
    void instantiate_bandsplit(const BanditV2Options& options);
    void instantiate_tf_modelling(const BanditV2Options& options);

    static torch::Tensor mask(const torch::Tensor& spectrogram, const torch::Tensor& mask);

    // chunks x channels x samples -> chunks x stems x channels x samples, stems
    // in the order of stem_names. Anything but three axes is refused first.
    StemChunkBatch forward(const AudioChunkBatch& batch);
    StemChunkBatch separate(const AudioChunkBatch& batch) override { return forward(batch); }

    // The mixture spectrogram, its modelled band features and its length in samples.
    std::tuple<torch::Tensor, torch::Tensor, int64_t> encode(const SeparationBatch& batch);
    // Per stem: adds the stem's estimate to the batch. The base has no stems.
    virtual SeparationBatch& separate(SeparationBatch& batch);

    const int64_t channel_count;
    std::optional<SpectrogramTransform> forward_transform;
    std::optional<InverseSpectrogramTransform> inverse_transform;
    std::shared_ptr<MusicalBandSpec> band_layout;
    std::shared_ptr<BandSplitLayerV2> band_split;
    std::shared_ptr<TimeFrequencyStackV2> tf_model;
    std::vector<std::string> stem_names;
};

// The second band-split RNN: one overlapping-band mask estimator per stem on
// the shared band features; each stem is the mixture spectrogram times its
// mask, back to audio of the mixture's length.
class BanditV2Model : public BanditV2Base
{
public:
    // Empty or repeated stem names and a channel_count other than 1 are refused.
    explicit BanditV2Model(const BanditV2Options& options);

    void instantiate_mask_estim(const BanditV2Options& options);

    using BanditV2Base::separate;
    SeparationBatch& separate(SeparationBatch& batch) override;

    torch::nn::ModuleDict stem_mask_estimators { nullptr };
};
}
