/*
 * Builds and runs a second separation network, which keeps its features on the last axis and cuts
 * the spectrum into any number of bands. Construction checks the options, works out the band
 * lengths of every level and gives them to the decoders, which must restore exactly those rows. A
 * forward pass pads the audio, takes its spectrogram, runs the encoder levels, the dual-path stack
 * and the decoder levels, and inverts one spectrogram per stem and audio channel. Skip tensors are
 * pushed by the encoder and popped by the decoder, so the decoder list runs from the deepest level
 * up.
 */
#include "models/scnet/variant/ScnetVariantModel.h"

#include <sstream>
#include <stdexcept>

#include "models/common/ModelOptionReader.h"
#include "models/common/TensorRearrange.h"

namespace pexora
{
namespace
{
// Real and imaginary part per complex value.
constexpr int64_t partsPerValue = 2;

[[noreturn]] void refuseVariantOption(const std::string& what)
{
    throw std::invalid_argument("ScnetVariantModel: " + what);
}

// Lets the integer lists share one type with the ratios, so that assert_input_data can compare and
// print them together.
template <typename T>
std::vector<double> asReals(const std::vector<T>& values)
{
    return std::vector<double>(values.begin(), values.end());
}

std::string realsText(const std::vector<double>& values)
{
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < values.size(); ++i)
        out << (i ? ", " : "") << values[i];
    out << "]";
    return out.str();
}

// Refuses options that would fail or give wrong shapes only once a chunk is
// separated: the band geometry of every level is worked out from fft_size.
void checkVariantOptions(const ScnetVariantOptions& o)
{
    // Comes first, because a loop below indexes band_kernel_sizes with the positions of
    // band_strides.
    ScnetVariantModel::assert_input_data({ { "band_split_ratios", o.band_split_ratios },
                                           { "band_strides", asReals(o.band_strides) },
                                           { "band_kernel_sizes", asReals(o.band_kernel_sizes) } });
    // The checks of channel_sizes[0] and the level count below both need at least one entry.
    if (o.channel_sizes.empty())
        refuseVariantOption("channel_sizes must have at least one entry");
    for (const auto c : o.channel_sizes)
        if (c < 1)
            refuseVariantOption("every entry of channel_sizes must be at least 1");
    if (o.channel_sizes[0] % partsPerValue != 0)
        refuseVariantOption("channel_sizes[0] is " + std::to_string(o.channel_sizes[0])
                            + " but must be even: audio channels x 2 (real and imaginary parts)");
    if (o.fft_size < 2 || o.hop_length < 1 || o.window_length < 1 || o.window_length > o.fft_size)
        refuseVariantOption(
            "fft_size must be at least 2, hop_length at least 1 and window_length between 1 and fft_size");
    if (o.stem_count < 1)
        refuseVariantOption("stem_count must be at least 1");
    if (o.dual_path_layer_count < 0 || o.dual_path_layer_count % 2 != 0)
        refuseVariantOption("dual_path_layer_count must be even (it is " + std::to_string(o.dual_path_layer_count)
                            + "): an odd stack ends in the spectrum");
    // DualPathSequenceStack refuses this too, but checking here stops the construction before any
    // layer is made and names this model.
    if (o.use_external_block && !o.external_layer)
        refuseVariantOption(
            "option 'use_external_block' asks for an outside sequence layer, which this engine does not "
            "carry; set it to false");
    // The hidden size is used only by the recurrent blocks, so it is left unchecked when there are
    // no layers or an outside layer replaces them.
    if (o.dual_path_layer_count > 0 && !o.use_external_block && o.dual_path_hidden_size < 1)
        refuseVariantOption("dual_path_hidden_size must be at least 1");
    for (size_t k = 0; k < o.band_strides.size(); ++k)
        if (o.band_strides[k] < 1 || o.band_kernel_sizes[k] < 0)
            refuseVariantOption(
                "band_strides must be at least 1 and band_kernel_sizes (time blocks per band) not negative");

    // One level lies between each pair of neighbouring sizes, so four sizes make three levels and
    // a single size makes none.
    const auto levels = static_cast<int64_t>(o.channel_sizes.size()) - 1;
    if (levels == 0)
        return;
    // Floating-point sums round and depend on the order of the terms, so ratios that add up to 1
    // on paper can still be refused.
    if (o.band_split_ratios.empty() || !ratiosSumToOne(o.band_split_ratios))
        refuseVariantOption("band_split_ratios " + realsText(o.band_split_ratios)
                            + " must add up, in order, to exactly 1");
    bool anyBlocks = false;
    for (const auto n : o.band_kernel_sizes)
        anyBlocks = anyBlocks || n > 0;
    // Starts from the fft_size / 2 + 1 rows of a real transform, 2049 for an fft_size of 4096.
    const auto shapes =
        compute_sd_layer_shapes(o.fft_size / partsPerValue + 1, o.band_split_ratios, o.band_strides, levels);
    for (int64_t i = 0; i < levels; ++i)
    {
        // This is an integer division, so a channel count below the divisor gives 0 and is
        // refused. It matters only if some band has time blocks.
        if (anyBlocks && o.channel_sizes[i + 1] / timeBlockHiddenDivisor < 1)
            refuseVariantOption("channel_sizes[" + std::to_string(i + 1) + "] / "
                                + std::to_string(timeBlockHiddenDivisor)
                                + " leaves the time-convolution blocks no hidden channels");
        // Every level is checked, since a band that has rows at the first level can run out of
        // them further down.
        const auto& lengths = shapes.level_band_lengths[i];
        for (size_t k = 0; k < lengths.size(); ++k)
            if (lengths[k] < 1)
                refuseVariantOption("at encoder level " + std::to_string(i) + " band "
                                    + std::to_string(static_cast<int64_t>(k)) + " has no rows (fft_size "
                                    + std::to_string(o.fft_size) + " is too small for these ratios and strides)");
    }
}
}

// Only reads the values; how they fit together is checked when the model is constructed.
ScnetVariantOptions ScnetVariantOptions::fromYaml(const YAML::Node& section)
{
    ScnetVariantOptions o;
    ModelOptionReader r(section, "ScnetVariantModel");
    r.require("fft_size", o.fft_size);
    r.require("channel_sizes", o.channel_sizes);
    r.require("band_split_ratios", o.band_split_ratios);
    r.require("band_strides", o.band_strides);
    r.require("band_kernel_sizes", o.band_kernel_sizes);
    r.require("dual_path_layer_count", o.dual_path_layer_count);
    r.require("dual_path_hidden_size", o.dual_path_hidden_size);
    r.require("stem_count", o.stem_count);
    r.require("hop_length", o.hop_length);
    r.require("window_length", o.window_length);
    // The name may be null, in which case the constructor falls back to a Hann window.
    r.readWindow("window_function", o.window_function, /*nullable=*/true);
    r.read("spectrogram_flag", o.spectrogram_flag);
    r.read("use_external_block", o.use_external_block);
    r.read("external_option_1", o.external_option_1);
    r.read("external_option_2", o.external_option_2);
    r.read("external_option_3", o.external_option_3);
    r.finish();
    return o;
}

// Compares every list with every other and throws at the first pair whose lengths differ, printing
// the names and values of both. Only the lengths count here, not the values.
void ScnetVariantModel::assert_input_data(const std::vector<std::pair<std::string, std::vector<double>>>& lists)
{
    for (const auto& a : lists)
        for (const auto& b : lists)
            if (a.second.size() != b.second.size())
                throw std::invalid_argument("ScnetVariantModel: " + a.first + " " + realsText(a.second) + " and "
                                            + b.first + " " + realsText(b.second)
                                            + " must have equal lengths (one entry per band)");
}

ScnetVariantModel::ScnetVariantModel(const ScnetVariantOptions& o)
{
    checkVariantOptions(o);
    const auto levels = static_cast<int64_t>(o.channel_sizes.size()) - 1;
    // Repeats the call made in checkVariantOptions with the same arguments, so the layers are
    // built from the shapes that were checked.
    const auto shapes =
        compute_sd_layer_shapes(o.fft_size / partsPerValue + 1, o.band_split_ratios, o.band_strides, levels);

    encoder_layers = register_module("encoder_layers", torch::nn::ModuleList());
    for (int64_t i = 0; i < levels; ++i)
        encoder_layers->push_back(std::make_shared<SubbandSplitEncoderLayer>(
            o.channel_sizes[i], o.channel_sizes[i + 1], o.band_split_ratios, o.band_strides, o.band_kernel_sizes));

    DualPathStackOptions stack;
    stack.num_layers = o.dual_path_layer_count;
    // The stack runs below the last encoder level and so works on that level's channel count.
    stack.input_dim = o.channel_sizes.back();
    stack.hidden_dim = o.dual_path_hidden_size;
    stack.use_external_block = o.use_external_block;
    stack.external_option_1 = o.external_option_1;
    stack.external_option_2 = o.external_option_2;
    stack.external_option_3 = o.external_option_3;
    stack.external_layer = o.external_layer;
    dual_path = register_module("dual_path", std::make_shared<DualPathSequenceStack>(stack));

    decoder_layers = register_module("decoder_layers", torch::nn::ModuleList());
    // The first decoder undoes the last encoder level and gets the band lengths and intervals of
    // the level it mirrors. The last one gives channel_sizes[0] channels for each stem: sizes 4,
    // 32, 64 with 4 stems lead to decoders 64 to 32 and 32 to 16.
    for (int64_t i = levels - 1; i >= 0; --i)
        decoder_layers->push_back(std::make_shared<SparseUpsampleDecoder>(
            o.channel_sizes[i + 1], i > 0 ? o.channel_sizes[i] : o.channel_sizes[0] * o.stem_count, o.band_strides,
            shapes.level_band_lengths[i], shapes.level_band_intervals[i]));

    gcr = compute_gcr(shapes.level_band_lengths);
    spectrogram_settings.fftSize = o.fft_size;
    spectrogram_settings.hopSize = o.hop_length;
    spectrogram_settings.windowLength = o.window_length;
    spectrogram_settings.normalized = o.spectrogram_flag;
    spectrogram_settings.center = true;
    // Zero padding at the ends keeps chunks shorter than half a transform valid.
    spectrogram_settings.padMode = "constant";
    const auto maker = o.window_function ? *windowFunctionByName(*o.window_function) : hannWindowFunction();
    // Captures copies of the maker and the length, so the function does not depend on the options
    // object after construction. The window is made anew in each forward pass, on the input's
    // device.
    window_function = [maker, length = o.window_length](torch::Device device) { return maker(length, device); };
    stem_count = o.stem_count;
    hop_length = o.hop_length;
    feature_channels = o.channel_sizes[0];
}

// Takes chunks x channels x samples, or channels x samples as a single chunk, and returns chunks x
// stems x channels x samples. The chunk axis stays in the result even if the input had none.
torch::Tensor ScnetVariantModel::forward(torch::Tensor x)
{
    const auto window = window_function(x.device());
    if (x.dim() == partsPerValue)
        x = x.unsqueeze(0);
    if (x.dim() != partsPerValue + 1 || x.size(1) * partsPerValue != feature_channels)
        throw std::invalid_argument(
            "ScnetVariantModel: expected chunks x " + std::to_string(feature_channels / partsPerValue)
            + " channels x samples (channel_sizes[0] = channels x 2), got shape " + c10::str(x.sizes()));
    const auto n = x.size(1);
    const auto length = x.size(2);
    // The pad lies between 1 and hop_length: 44100 samples with a hop of 1024 get 956, and a
    // length that is already a multiple gets a whole extra hop. The frame count may be odd, as the
    // dual-path stack passes the original count to its inverse transforms.
    const auto pad = hop_length - length % hop_length;
    x = torch::constant_pad_nd(x, { 0, pad });

    // The transform takes one signal per row, so chunk and channel axes are merged here;
    // packed.shape is what separates them again afterwards.
    auto packed = packLeading(x, 1);
    auto spectrum = torch::view_as_real(forwardSpectrogram(packed.tensor, spectrogram_settings, window));
    const auto bins = spectrum.size(1), frames = spectrum.size(2);
    // (b c) f t k -> b f t (c k)
    x = unpackLeading(spectrum, packed.shape)
            .permute({ 0, 2, 3, 1, 4 })
            .reshape({ -1, bins, frames, n * partsPerValue });

    std::vector<torch::Tensor> skips;
    for (const auto& level : *encoder_layers)
    {
        // The first result feeds the next level, while the second waits for the decoder of the
        // same level.
        auto [mixed, joined] = level->as<SubbandSplitEncoderLayer>()->forward(x);
        x = mixed;
        skips.push_back(joined);
    }
    // Relies on the layout set up above, with bands on axis 1, time on axis 2 and channels last.
    x = dual_path->forward(x);
    for (const auto& level : *decoder_layers)
    {
        // back() is the skip of the level this decoder mirrors; the pop must follow each call to
        // keep the two in step.
        x = level->as<SparseUpsampleDecoder>()->forward(x, skips.back());
        skips.pop_back();
    }

    // b f t (s c k) -> (b s c) f t k
    const auto batch = x.size(0);
    // Splits the last axis into stem, audio channel and part. With two audio channels, index 5 = 1
    // x 4 + 0 x 2 + 1 is the imaginary part of stem 1, channel 0. The part has to end up last and
    // the memory contiguous for view_as_complex.
    auto stems =
        x.reshape({ batch, bins, frames, stem_count, n, partsPerValue }).permute({ 0, 3, 4, 1, 2, 5 }).contiguous();
    auto complexStems = torch::view_as_complex(stems).reshape({ batch * stem_count * n, bins, frames });
    auto audio = inverseSpectrogram(complexStems, spectrogram_settings, window, std::nullopt);
    // Undoes the merge of chunk, stem and channel in the same order and drops the samples that
    // belong to the padding.
    return audio.reshape({ batch, stem_count, n, -1 }).narrow(3, 0, length);
}
}
