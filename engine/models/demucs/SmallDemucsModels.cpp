/*
 * Builds matching encoder and decoder stacks and runs them on either a waveform or its
 * spectrogram. Both constructors work out the outer channel counts and hand them to buildLevels.
 * Both forwards normalise each batch item, call runLevels, split the channel axis into stems and
 * undo the normalisation; the spectral one then masks the mixture's spectrogram and inverts it.
 * The decoder list must stay the reverse of the encoder list, because runLevels pairs them through
 * a stack.
 */
#include "models/demucs/SmallDemucsModels.h"

#include <stdexcept>

#include "models/common/ShapeText.h"
#include "models/demucs/FrequencyEmbedding.h"

namespace pexora
{
namespace
{
// Added to the deviation before dividing, so a constant or silent input does not divide by zero.
constexpr double standardDeviationFloor = 1e-5;

DemucsLevelLayer& at(torch::nn::ModuleList& list, size_t i)
{
    return *list[i]->as<DemucsLevelLayer>();
}
}

void SmallDemucsNetwork::buildLevels(const SmallDemucsOptions& o, int64_t inWidth, int64_t stemWidth, bool frequency)
{
    stem_names = o.stem_names;
    if (o.stem_names.empty() || o.audio_channel_count < 1 || o.first_level_width < 1 || !(o.width_growth > 0.0)
        || o.level_count < 1)
        throw std::invalid_argument("Demucs: stem_names, audio_channel_count, first_level_width, width_growth and "
                                    "level_count must be non-empty or positive");
    encoders = register_module("encoders", torch::nn::ModuleList());
    decoders = register_module("decoders", torch::nn::ModuleList());
    std::vector<std::shared_ptr<DemucsLevelLayer>> built;
    int64_t width = o.first_level_width;
    for (int64_t i = 0; i < o.level_count; ++i)
    {
        DemucsLayerOptions layer;
        layer.level_kernel_size = o.level_kernel_size;
        layer.level_stride = o.level_stride;
        layer.frequency = frequency;
        layer.staged = i >= o.staged_option_start_level;
        layer.layer_option_flag = o.layer_option_flag;
        layer.layer_option_value = o.layer_option_value;
        layer.branch = { o.branch_option_1, o.branch_option_2, o.branch_option_3, true };
        // The low bit of branch_mode_bits goes to the encoders and the next bit to the decoders,
        // so 3 sets both.
        encoders->push_back(std::make_shared<DemucsEncoderLayer>(inWidth, width, o.branch_mode_bits & 1,
                                                                 o.encoder_context, false, layer));
        // Mirrors the encoder of the same level, mapping its output width back to its input width.
        // Level 0 instead widens to all stems' channels.
        built.push_back(std::make_shared<DemucsDecoderLayer>(
            width, i == 0 ? stemWidth : inWidth, o.branch_mode_bits & 2, false, i == 0, o.decoder_context, layer));
        inWidth = width;
        // The product is truncated to a whole width. Starting at 16 with growth 2, four levels get
        // 16, 32, 64 and 128 channels.
        width = static_cast<int64_t>(static_cast<double>(width) * o.width_growth);
    }
    for (auto it = built.rbegin(); it != built.rend(); ++it)
        decoders->push_back(*it);
    // Has to follow the registration of both stacks, since rescaleWeights only reaches registered
    // modules. A reference of 0 turns it off.
    if (o.weight_rescale_reference != 0.0)
        rescaleWeights(*this, o.weight_rescale_reference);
}

torch::Tensor SmallDemucsNetwork::runLevels(torch::Tensor x)
{
    std::vector<torch::Tensor> skips;
    std::vector<int64_t> lengths;
    for (size_t i = 0; i < encoders->size(); ++i)
    {
        // Records the last axis before the encoder changes it, so the decoder of the same level
        // can be told which length to return.
        lengths.push_back(x.size(-1));
        x = at(encoders, i).encode(x, c10::nullopt);
        skips.push_back(x);
    }
    for (size_t i = 0; i < decoders->size(); ++i)
    {
        // The deepest decoder comes first and takes the newest skip, which is the same tensor as
        // its input x. Each pop then exposes the next shallower level.
        x = at(decoders, i).decode(x, skips.back(), lengths.back()).first;
        skips.pop_back();
        lengths.pop_back();
    }
    return x;
}

WaveformDemucsModel::WaveformDemucsModel(const SmallDemucsOptions& o)
{
    buildLevels(o, o.audio_channel_count, o.audio_channel_count * static_cast<int64_t>(o.stem_names.size()), false);
}

torch::Tensor WaveformDemucsModel::forward(const torch::Tensor& mix)
{
    if (mix.dim() != 3)
        throw std::invalid_argument("WaveformDemucsModel: expects (batch, channels, samples), got " + shapeText(mix));
    // One mean and one deviation per batch item, taken over channels and samples together, so
    // level differences between channels survive.
    const auto mean = mix.mean({ 1, 2 }, true);
    const auto std = mix.std({ 1, 2 }, true, true);
    auto x = runLevels((mix - mean) / (standardDeviationFloor + std));
    x = x.reshape({ mix.size(0), static_cast<int64_t>(stem_names.size()), -1, mix.size(-1) });
    // The floor is not added back here, so an input with zero deviation returns its mean in every
    // stem.
    return x * std.unsqueeze(1) + mean.unsqueeze(1);
}

SpectralDemucsModel::SpectralDemucsModel(const SmallDemucsOptions& o)
{
    // This makes the hop a whole, even number of samples.
    if (o.fft_size < 2 * demucsHopDivisor || o.fft_size % (2 * demucsHopDivisor) != 0)
        throw std::invalid_argument("SpectralDemucsModel: fft_size " + std::to_string(o.fft_size)
                                    + " must be a positive multiple of " + std::to_string(2 * demucsHopDivisor));
    fft_size = o.fft_size;
    hop_size = o.fft_size / demucsHopDivisor;
    complex_parts_as_channels = o.complex_parts_as_channels;
    wiener_iteration_count = o.wiener_iteration_count;
    training_wiener_iteration_count = o.wiener_iteration_count;
    wiener_residual_flag = o.wiener_residual_flag;
    sample_rate = o.sample_rate;
    segment_length = o.segment_length;
    // Checked before any layer is built. With fft_size 4096 and stride 4, the four levels see
    // 2048, 512, 128 and 32 rows and leave 8.
    int64_t rows = o.fft_size / 2;
    for (int64_t i = 0; i < o.level_count; ++i)
    {
        if (rows % o.level_stride != 0)
            throw std::invalid_argument("SpectralDemucsModel: level " + std::to_string(i) + " has "
                                        + std::to_string(rows) + " frequency rows, not several whole strides of "
                                        + std::to_string(o.level_stride) + ": use fewer levels or a larger fft_size");
        rows /= o.level_stride;
    }
    // Two channels and four stems give 4 channels in and 16 out when the factor is 2.
    const auto factor = complex_parts_as_channels ? 2 : 1;
    buildLevels(o, o.audio_channel_count * factor,
                o.audio_channel_count * factor * static_cast<int64_t>(o.stem_names.size()), true);
}

torch::Tensor SpectralDemucsModel::forward(const torch::Tensor& mix)
{
    if (mix.dim() != 3)
        throw std::invalid_argument("SpectralDemucsModel: expects (batch, channels, samples), got " + shapeText(mix));
    const auto z = _spec(mix);
    auto x = _magnitude(z);
    const auto mean = x.mean({ 1, 2, 3 }, true);
    const auto std = x.std({ 1, 2, 3 }, true, true);
    x = runLevels((x - mean) / (standardDeviationFloor + std));
    // Splits (B, S x C, F, T) into (B, S, C, F, T); the -1 resolves to the channels per stem.
    x = x.reshape({ x.size(0), static_cast<int64_t>(stem_names.size()), -1, x.size(2), x.size(3) });
    x = x * std.unsqueeze(1) + mean.unsqueeze(1);
    return _ispec(_mask(z, x, is_training()), mix.size(-1));
}
}
