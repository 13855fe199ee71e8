#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/common/ConfigurationBudget.h"
#include "models/common/SpectrogramTransform.h"
#include "models/common/ModelOptionReader.h"
#include "models/roformer/RoformerLoss.h"
#include "models/roformer/TransformerStack.h"

namespace pexora
{
// The options the band-split and the mel-band network share, under the same
// names and meanings; each network adds its own band options.
struct RoformerSharedOptions
{
    explicit RoformerSharedOptions(int64_t defaultMaskDepth) : mask_depth(defaultMaskDepth) {}

    int64_t width = 0;
    int64_t group_count = 0;
    bool is_stereo = false;
    int64_t stem_count = 1;
    int64_t time_depth = 2;
    int64_t band_depth = 2;
    int64_t linear_depth = 0;
    int64_t head_width = 64;
    int64_t head_count = 8;
    double attention_dropout = 0.0;
    double feedforward_dropout = 0.0;
    bool use_flash = true;
    int64_t fft_size = 2048;
    int64_t hop_size = 512;
    int64_t window_length = 2048;
    bool normalize_transform = false;
    std::optional<std::string> window_function; // absent: Hann
    int64_t mask_depth;                         // the networks differ in its default
    double resolution_loss_weight = 1.0;
    std::vector<int64_t> loss_window_sizes { 4096, 2048, 1024, 512, 256 };
    int64_t loss_hop_size = 147;
    bool loss_normalize_transform = false;
    std::string loss_window_function = "hann";
    int64_t mask_expansion = 4;
    bool checkpoint_activations = false;
    bool dense_skips = false;

    // The shared options come in four runs of the declaration order; a network
    // reads its own options between them, so that of several faulty options
    // the first declared one is named.
    void readStackOptions(ModelOptionReader& reader);     // width .. linear_depth
    void readAttentionOptions(ModelOptionReader& reader); // head_width .. ignored_option
    void
    readTransformAndLossOptions(ModelOptionReader& reader); // fft_size .. loss_window_function, mask_depth among them
    void readMaskAndTrainingOptions(ModelOptionReader& reader); // mask_expansion .. dense_skips

    int64_t channelCount() const { return is_stereo ? 2 : 1; }
    // Every size within its range and the parameters within the budget,
    // before any layer is built; `bandCount` bands whose inputs (real and
    // imaginary part of every channel) add up to at most `bandInputTotal`.
    void checkSizes(ConfigurationBudget& budget, int64_t bandCount, int64_t bandInputTotal) const;
    // Every size within its range.
    void checkRanges(ConfigurationBudget& budget) const;
    // One chunk of `samples` within the activation budget.
    void checkChunk(ConfigurationBudget& budget, int64_t bandCount, int64_t samples) const;
    int64_t binCount() const { return fft_size / 2 + 1; }
    static constexpr int64_t maxFftSize = int64_t(1) << 16;
    SpectrogramOptions transformOptions() const;
    // Makes the analysis window, window_length long, on a device.
    std::function<torch::Tensor(torch::Device)> boundWindowFunction() const;
    // Every stack's options but its layer count, attention kind and rotary embedding.
    TransformerStackOptions stackOptions(bool finalNorm) const;
    RoformerLossSettings lossSettings() const;
};
}
