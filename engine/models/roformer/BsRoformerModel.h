#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/common/DerivedTensors.h"
#include "models/common/SeparationNetwork.h"
#include "models/common/SpectrogramTransform.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/BandSplitProjection.h"
#include "models/roformer/RoformerLoss.h"
#include "models/roformer/RoformerPartBuilders.h"
#include "models/roformer/RoformerSharedOptions.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
// Band widths of 2048-point transforms: 1025 bins in 62 bands, finer at the bottom.
const std::vector<int64_t>& bs_roformer_default_bands();

struct BsRoformerOptions : RoformerSharedOptions
{
    BsRoformerOptions() : RoformerSharedOptions(2) {} // mask_depth: the stacks' default depth

    std::vector<int64_t> band_widths = bs_roformer_default_bands();

    // Every key of `section` is one option; unknown keys, a missing `width` or
    // `group_count` and mistyped values throw std::invalid_argument naming them.
    static BsRoformerOptions fromYaml(const YAML::Node& section);
};

// Band-split RoFormer: the spectrogram is cut into contiguous bands, each band
// becomes a token per frame, layer groups attend along time and across bands,
// and one estimator per stem predicts a complex mask for every bin.
class BsRoformerModel : public SeparationNetwork
{
public:
    explicit BsRoformerModel(const BsRoformerOptions& options);

    // mixture: B x C x S (or B x S for a mono model). Without a target returns
    // the stems, B x N x C x S (B x C x S for one stem); with one, the total loss.
    torch::Tensor forward(const torch::Tensor& mixture, const c10::optional<torch::Tensor>& target = c10::nullopt);
    RoformerLossParts forwardWithLossParts(const torch::Tensor& mixture, const torch::Tensor& target);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override;
    bool prepareBfloat16Products() override;

    bool is_stereo;
    int64_t channel_count;
    int64_t stem_count;
    bool checkpoint_activations;
    bool dense_skips;
    torch::nn::ModuleList layers;
    std::shared_ptr<ScaledL2Norm> output_norm;
    SpectrogramOptions transform_options;
    std::function<torch::Tensor(torch::Device)> window_function; // window_length bound
    std::shared_ptr<BandSplitProjection> band_split;
    torch::nn::ModuleList mask_estimators;
    RoformerLossSettings loss_settings;
    int64_t bin_count = 0;

private:
    torch::Tensor separateAudio(const torch::Tensor& mixture);

    RoformerLayerStack layerStack;
    std::vector<std::shared_ptr<BandMaskEstimator>> estimators;

    // Every step that activation checkpointing may run again, kept alive for
    // the backward pass: band split, per group (linear,) time and band pass,
    // then the estimators.
    using Step = std::function<torch::Tensor(const torch::Tensor&)>;
    torch::Tensor runStep(const Step& step, const torch::Tensor& x) const;
    torch::Tensor maskedSpectra(const torch::Tensor& tokens, const torch::Tensor& complexSpectrum);
    Step bandSplitStep;
    std::vector<std::vector<Step>> groupSteps;
    std::vector<Step> estimatorSteps;
    // The mask estimators' weights stacked for the all-stems products.
    DerivedTensors maskWeights;
};

}
