#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"
#include "models/common/SpectrogramTransform.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/BandSplitProjection.h"
#include "models/roformer/MelBandLayout.h"
#include "models/roformer/RoformerLoss.h"
#include "models/roformer/RoformerPartBuilders.h"
#include "models/roformer/RoformerSharedOptions.h"

namespace pexora
{
struct MelBandRoformerOptions : RoformerSharedOptions
{
    MelBandRoformerOptions() : RoformerSharedOptions(1) {} // mask_depth: one

    int64_t band_count = 60;
    int64_t sample_rate = 44100;
    bool keep_input_length = false;

    static MelBandRoformerOptions fromYaml(const YAML::Node& section);
};

// Mel-band RoFormer: like the band-split network, but its bands are the
// overlapping rows of a mel filter bank; masks of bins shared by several
// bands are averaged.
class MelBandRoformerModel : public SeparationNetwork
{
public:
    explicit MelBandRoformerModel(const MelBandRoformerOptions& options);

    // mixture: B x C x S (or B x S for a mono model). Returns the stems,
    // B x N x C x S' (B x C x S' for one stem), S' = S with keep_input_length;
    // with a target, the total loss.
    torch::Tensor forward(const torch::Tensor& mixture, const c10::optional<torch::Tensor>& target = c10::nullopt);
    RoformerLossParts forwardWithLossParts(const torch::Tensor& mixture, const torch::Tensor& target);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override;
    bool prepareBfloat16Products() override;
    // The four band-layout tables, which some checkpoints carry.
    std::vector<std::pair<std::string, torch::Tensor>> derivedTensors() const override;

    // The band layout is derived, not learned: it moves with the model but is
    // never saved to or restored from a checkpoint.
    void to(torch::Device device, torch::Dtype dtype, bool non_blocking = false) override;
    void to(torch::Device device, bool non_blocking = false) override;
    void to(torch::Dtype dtype, bool non_blocking = false) override;

    bool is_stereo;
    int64_t channel_count;
    int64_t stem_count;
    bool checkpoint_activations;
    bool dense_skips;
    bool keep_input_length;
    torch::nn::ModuleList layers;
    SpectrogramOptions transform_options;
    std::function<torch::Tensor(torch::Device)> window_function; // window_length bound
    torch::Tensor band_row_indices;
    torch::Tensor band_membership;
    torch::Tensor bins_per_band;
    torch::Tensor bands_per_bin;
    std::shared_ptr<BandSplitProjection> band_split;
    torch::nn::ModuleList mask_estimators;
    RoformerLossSettings loss_settings;

private:
    torch::Tensor separateAudio(const torch::Tensor& mixture);
    void moveLayout(torch::Device device);

    RoformerLayerStack layerStack;
    std::vector<std::shared_ptr<BandMaskEstimator>> estimators;
};

// Pads `tensor` along `axis` by (before, after) with `fill_value`.
torch::Tensor pad_at_dim(const torch::Tensor& tensor, std::pair<int64_t, int64_t> padding, int64_t axis = -1,
                         double fill_value = 0.0);
}
