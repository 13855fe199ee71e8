#include "models/bandsplit/bandit_v2/BanditV2Model.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "models/common/ActivationLayer.h"

namespace pexora::bandit_v2
{
namespace
{
constexpr const char* modelName = "BanditV2Model";

[[noreturn]] void refuseOption(const std::string& option, const std::string& why)
{
    throw std::invalid_argument(std::string(modelName) + ": option '" + option + "' " + why);
}

// Runs `build`; its error is passed on naming the option it came from.
template <typename Build>
auto namingOption(const std::string& option, Build&& build)
{
    try
    {
        return build();
    }
    catch (const std::exception& e)
    {
        refuseOption(option, std::string("is refused: ") + e.what());
    }
}

int64_t checkedChannelCount(int64_t channel_count)
{
    if (channel_count != 1)
        refuseOption("channel_count", "must be 1: every channel is separated as its own one-channel item, not "
                                          + std::to_string(channel_count));
    return channel_count;
}

const std::vector<std::string>& checkedStemNames(const std::vector<std::string>& stem_names)
{
    if (stem_names.empty())
        refuseOption("stem_names", "must name at least one stem");
    std::set<std::string> seen;
    for (const auto& name : stem_names)
        if (!seen.insert(name).second)
            refuseOption("stem_names", "names stem '" + name + "' twice");
    return stem_names;
}

// Through the autograd-free scope: the transforms learn nothing.
torch::Tensor spectrogramOf(const SpectrogramTransform& transform, const torch::Tensor& audio)
{
    torch::NoGradGuard noGrad;
    return transform(audio);
}
}

BanditV2Base::BanditV2Base(const BanditV2Options& o) : channel_count(checkedChannelCount(o.channel_count))
{
    instantitate_spectral(o);
    instantiate_bandsplit(o);
    instantiate_tf_modelling(o);
}

void BanditV2Base::instantitate_spectral(const BanditV2Options& o)
{
    if (o.forward_only_setting)
        refuseOption("forward_only_setting", "must be null");
    const auto frontEnd = namingOption("spectral settings (fft_size, spectral_setting_a to _c, spectral_flag_a to _c, "
                                       "window_function_name, window_function_options)",
                                       [&] { return SpectralFrontEndBase(o.frontEndOptions()); });
    forward_transform.emplace(frontEnd.spectrogram_transform);
    inverse_transform.emplace(frontEnd.inverse_spectrogram_transform);
}

void BanditV2Base::instantiate_bandsplit(const BanditV2Options& o)
{
    if (o.band_layout_kind != musicalLayoutKind)
        refuseOption("band_layout_kind",
                     "must be \"" + std::string(musicalLayoutKind) + "\", not \"" + o.band_layout_kind + "\"");
    band_layout = namingOption(
        "band_count", [&] { return std::make_shared<MusicalBandSpec>(o.fft_size, o.sample_rate, o.band_count); });
    band_split = register_module("band_split",
                                 std::make_shared<BandSplitLayerV2>(band_layout->get_band_specs(), o.feature_width,
                                                                    o.channel_count, o.reject_overlap, o.reject_gaps,
                                                                    o.unsupported_variant, o.fold_channels));
}

void BanditV2Base::instantiate_tf_modelling(const BanditV2Options& o)
{
    namingOption("recurrent_kind", [&] { checkRecurrentKind(o.recurrent_kind); });
    tf_model = register_module("tf_model",
                               std::make_shared<TimeFrequencyStackV2>(o.layer_count, o.feature_width, o.hidden_width,
                                                                      o.both_directions, o.recurrent_kind));
}

torch::Tensor BanditV2Base::mask(const torch::Tensor& spectrogram, const torch::Tensor& mask)
{
    return spectrogram * mask;
}

StemChunkBatch BanditV2Base::forward(const AudioChunkBatch& input)
{
    if (input.dim() != 3)
        throw std::invalid_argument(std::string(modelName)
                                    + ": expected a chunk batch of 3 axes (chunks, channels, "
                                      "samples), got "
                                    + std::to_string(input.dim()));
    const auto channels = input.size(1), samples = input.size(2);
    SeparationBatch batch;
    batch.mixture.audio = input.reshape({ -1, 1, samples });
    batch.mixture.spectrogram = spectrogramOf(*forward_transform, batch.mixture.audio);
    separate(batch);
    std::vector<torch::Tensor> stems;
    for (const auto& name : stem_names)
    {
        auto found = std::find_if(batch.estimates.begin(), batch.estimates.end(),
                                  [&](const auto& entry) { return entry.first == name; });
        TORCH_CHECK(found != batch.estimates.end(), modelName, ": no estimate of stem '", name, "'");
        stems.push_back(found->second.audio.reshape({ -1, channels, samples }));
    }
    return torch::stack(stems, 1);
}

std::tuple<torch::Tensor, torch::Tensor, int64_t> BanditV2Base::encode(const SeparationBatch& batch)
{
    const auto& x = batch.mixture.spectrogram;
    const auto length = batch.mixture.audio.size(-1);
    return { x, tf_model->forward(band_split->forward(x)), length };
}

SeparationBatch& BanditV2Base::separate(SeparationBatch&)
{
    throw std::logic_error(std::string(modelName) + ": the base network separates no stems");
}

BanditV2Model::BanditV2Model(const BanditV2Options& o) : BanditV2Base(o)
{
    stem_names = checkedStemNames(o.stem_names);
    instantiate_mask_estim(o);
}

void BanditV2Model::instantiate_mask_estim(const BanditV2Options& o)
{
    namingOption("activation_name",
                 [&] { ActivationLayer(o.activation_name, o.activation_options.value_or(NamedOptions {})); });
    std::vector<std::pair<std::string, std::shared_ptr<torch::nn::Module>>> estimators;
    for (const auto& stem : stem_names)
    {
        auto options =
            maskEstimationOptions(band_layout->get_band_specs(), o.feature_width, o.mask_hidden_width, o.channel_count,
                                  o.activation_name, o.activation_options, o.complex_valued);
        options.band_weights = band_layout->get_freq_weights();
        options.freq_bins = o.binCount();
        options.use_band_weights = o.apply_band_weights;
        estimators.emplace_back(stem, std::make_shared<OverlapMaskEstimation>(options));
    }
    stem_mask_estimators = register_module("stem_mask_estimators", torch::nn::ModuleDict(estimators));
}

SeparationBatch& BanditV2Model::separate(SeparationBatch& batch)
{
    batch.estimates.clear();
    const auto [x, features, length] = encode(batch);
    for (const auto& [stem, estimator] : stem_mask_estimators->items())
    {
        auto stemMask = estimator->as<OverlapMaskEstimation>()->forward(features).to(x.scalar_type());
        auto masked = mask(x, stemMask).reshape(x.sizes());
        batch.estimates.emplace_back(stem, SignalPair { (*inverse_transform)(masked, length), masked });
    }
    return batch;
}
}
