#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/common/RotaryEmbedding.h"
#include "models/common/SeparationNetwork.h"
#include "models/common/SpectrogramTransform.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/BandSplitProjection.h"
#include "models/roformer/MelBandLayout.h"
#include "models/roformer/RoformerLayerGroup.h"
#include "models/roformer/RoformerLoss.h"

namespace pexora
{
struct MelBandRoformerOptions
{
    int64_t width = 0;
    int64_t group_count = 0;
    bool is_stereo = false;
    int64_t stem_count = 1;
    int64_t time_depth = 2;
    int64_t band_depth = 2;
    int64_t linear_depth = 0;
    int64_t band_count = 60;
    int64_t head_width = 64;
    int64_t head_count = 8;
    double attention_dropout = 0.0;
    double feedforward_dropout = 0.0;
    bool use_flash = true;
    int64_t sample_rate = 44100;
    int64_t fft_size = 2048;
    int64_t hop_size = 512;
    int64_t window_length = 2048;
    bool normalize_transform = false;
    std::optional<std::string> window_function; // absent: Hann
    int64_t mask_depth = 1;
    double resolution_loss_weight = 1.0;
    std::vector<int64_t> loss_window_sizes{ 4096, 2048, 1024, 512, 256 };
    int64_t loss_hop_size = 147;
    bool loss_normalize_transform = false;
    std::string loss_window_function = "hann";
    bool keep_input_length = false;
    int64_t mask_expansion = 4;
    bool checkpoint_activations = false;
    bool dense_skips = false;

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

    std::shared_ptr<RotaryEmbedding> timeRotary;
    std::shared_ptr<RotaryEmbedding> bandRotary;
    std::vector<RoformerLayerGroup> groups;
    std::vector<std::shared_ptr<BandMaskEstimator>> estimators;
};

// Pads `tensor` along `axis` by (before, after) with `fill_value`.
torch::Tensor pad_at_dim(const torch::Tensor& tensor, std::pair<int64_t, int64_t> padding, int64_t axis = -1,
    double fill_value = 0.0);
}
