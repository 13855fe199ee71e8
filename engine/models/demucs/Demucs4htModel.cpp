/*
 * Separates a mixture into stems with two encoder-decoder paths, one over the spectrogram and one
 * over the samples, whose outputs are summed. The constructor walks the levels once to size every
 * layer, then refuses combinations that could not run. In forward each path is normalised and
 * encoded while skips and lengths are stacked, a transformer may exchange data at the bottom, and
 * the decoders pop those stacks in reverse. Where the paths meet at a last frequency level, the
 * waveform features enter the spectral encoder and the waveform path restarts from that level's
 * spectral decoder.
 */
#include "models/demucs/Demucs4htModel.h"

#include "models/common/ShapeText.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "models/common/SubbandFolding.h"
#include "models/demucs/MultiBandWrapper.h"

namespace pexora
{
namespace
{
// Added to both branches' standard deviations before dividing.
constexpr double normalisationFloor = 1e-5;

std::invalid_argument refusal(const std::string& what)
{
    return std::invalid_argument("Demucs4htModel: " + what);
}

int64_t grown(int64_t width, double growth)
{
    // Truncates towards zero: 5 at growth 1.5 gives 7, not 7.5. The transformer's width check in
    // the constructor detects such losses.
    return static_cast<int64_t>(static_cast<double>(width) * growth);
}

}

Demucs4htModel::Demucs4htModel(const Demucs4htOptions& o)
{
    subband_count = o.subband_count;
    complex_parts_as_channels = o.complex_parts_as_channels;
    wiener_residual_flag = o.wiener_residual_flag;
    audio_channel_count = o.audio_channel_count;
    stem_names = o.stem_names;
    level_kernel_size = o.level_kernel_size;
    decoder_context = o.decoder_context;
    level_stride = o.level_stride;
    level_count = o.level_count;
    bottleneck_width = o.bottleneck_width;
    first_level_width = o.first_level_width;
    sample_rate = o.sample_rate;
    segment_length = o.segment_length;
    use_segment_length = o.use_segment_length;
    fft_size = o.fft_size;
    hop_size = o.fft_size / demucsHopDivisor;
    wiener_iteration_count = o.wiener_iteration_count;
    training_wiener_iteration_count = o.training_wiener_iteration_count;

    if (o.wiener_iteration_count != o.training_wiener_iteration_count)
        throw refusal("wiener_iteration_count " + std::to_string(o.wiener_iteration_count)
                      + " differs from training_wiener_iteration_count "
                      + std::to_string(o.training_wiener_iteration_count));
    if (o.stem_names.empty())
        throw refusal("stem_names must name at least one stem");
    // The negated comparison also refuses a NaN growth.
    if (o.audio_channel_count < 1 || o.first_level_width < 1 || !(o.width_growth > 0.0))
        throw refusal("audio_channel_count and first_level_width must be positive, width_growth above 0");
    if (o.fft_size < 2 * demucsHopDivisor || o.fft_size % (2 * demucsHopDivisor) != 0)
        throw refusal("fft_size " + std::to_string(o.fft_size) + " must be a positive multiple of "
                      + std::to_string(2 * demucsHopDivisor) + " (an even hop of fft_size / "
                      + std::to_string(demucsHopDivisor) + ")");
    if (o.subband_count < 1 || o.level_count < 0 || o.time_only_stride < 1)
        throw refusal("subband_count and time_only_stride must be at least 1, level_count not negative");

    spectral_encoders = register_module("spectral_encoders", torch::nn::ModuleList());
    spectral_decoders = register_module("spectral_decoders", torch::nn::ModuleList());
    waveform_encoders = register_module("waveform_encoders", torch::nn::ModuleList());
    waveform_decoders = register_module("waveform_decoders", torch::nn::ModuleList());

    // Channels per audio channel: two audio channels with complex parts as channels and 4
    // sub-bands give 2 * 2 * 4 = 16 spectral input channels.
    const auto spectralFactor = [&] {
        return (complex_parts_as_channels ? 2 : 1) * (subband_count > 1 ? subband_count : 1);
    };
    int64_t waveformIn = audio_channel_count;
    int64_t spectralIn = audio_channel_count * spectralFactor();
    // An unset or zero time width means the same first width as the spectral path.
    int64_t waveformOut = o.time_first_level_width.value_or(0) != 0 ? *o.time_first_level_width : o.first_level_width;
    int64_t spectralOut = o.first_level_width;
    // Counts the bins of the whole band. Folding into sub-bands is not divided out here, so the
    // check after the loop follows the real row count separately.
    int64_t bins = o.fft_size / 2;

    // Decoders are collected here and registered deepest first once all exist:
    // inserting at the front of a module list mis-registers its entries.
    std::vector<std::shared_ptr<DemucsLevelLayer>> spectralDecoders, waveformDecoders;
    std::vector<int64_t> frequencyBins; // bins entering each frequency level
    bool meets = false;
    int64_t deepestSpectral = 0, deepestWaveform = 0;
    std::shared_ptr<FrequencyEmbedding> embedding;
    for (int64_t i = 0; i < o.level_count; ++i)
    {
        const bool staged = i >= o.staged_option_start_level;
        // Once the bins are down to 1 there is no frequency axis left to shrink: such a level
        // works on time alone and gets no waveform layers.
        const bool frequency = bins > 1;
        int64_t stride = o.level_stride, kernel = o.level_kernel_size;
        if (!frequency)
        {
            // The division at the end of the loop can give 0: 9 bins with kernel 8 and stride 10
            // are not a last frequency level, yet 9 / 10 is 0.
            if (bins != 1)
                throw refusal("level " + std::to_string(i) + " has " + std::to_string(bins)
                              + " frequency bins: the bins fell below 1 without a last frequency level (bins at most "
                                "level_kernel_size)");
            kernel = 2 * o.time_only_stride;
            stride = o.time_only_stride;
        }
        bool padding = true, lastFrequency = false;
        // Bins that fit in one kernel are collapsed in one step: the kernel spans all of them
        // without padding, so a single row is left.
        if (frequency && bins <= o.level_kernel_size)
        {
            kernel = bins;
            padding = false;
            lastFrequency = true;
        }
        DemucsLayerOptions layerOptions;
        layerOptions.level_kernel_size = kernel;
        layerOptions.level_stride = stride;
        layerOptions.frequency = frequency;
        layerOptions.padding = padding;
        layerOptions.staged = staged;
        layerOptions.layer_option_flag = o.layer_option_flag;
        layerOptions.layer_option_value = o.layer_option_value;
        layerOptions.branch = { o.branch_option_1, o.branch_option_2, o.branch_option_3, true };
        // The waveform layer keeps the configured kernel and stride, even where the spectral
        // kernel was cut down to the remaining bins.
        auto waveformOptions = layerOptions;
        waveformOptions.frequency = false;
        waveformOptions.level_kernel_size = o.level_kernel_size;
        waveformOptions.level_stride = o.level_stride;
        waveformOptions.padding = true;
        auto decoderOptions = layerOptions;
        const bool wrapped = o.level_wrapper_setting.value_or(0) != 0 && i < o.wrapped_level_count;
        // Only the decoder's copy is changed; the encoder built from layerOptions keeps its
        // setting.
        if (wrapped)
            decoderOptions.context_freq = false;
        // The waveform features are injected into the spectral encoder at this level, so both
        // paths take the larger width, 192 and 384 both becoming 384. This must happen before
        // either layer is built.
        if (lastFrequency)
        {
            spectralOut = std::max(waveformOut, spectralOut);
            waveformOut = spectralOut;
            meets = true;
        }

        // Bit 0 of branch_mode_bits goes to the encoders and bit 1 to the decoders: 3 sets both, 2
        // the decoders alone.
        std::shared_ptr<DemucsLevelLayer> spectralEncoder = std::make_shared<DemucsEncoderLayer>(
            spectralIn, spectralOut, o.branch_mode_bits & 1, o.encoder_context, false, layerOptions);
        if (frequency)
        {
            waveform_encoders->push_back(std::make_shared<DemucsEncoderLayer>(
                waveformIn, waveformOut, o.branch_mode_bits & 1, o.encoder_context, lastFrequency, waveformOptions));
            frequencyBins.push_back(bins);
            deepestWaveform = waveformOut;
        }
        if (wrapped)
            spectralEncoder = std::make_shared<MultiBandWrapper>(spectralEncoder, *o.level_wrapper_setting);
        spectral_encoders->push_back(spectralEncoder);
        deepestSpectral = spectralOut;

        // The outermost encoder takes the mixture but its decoder must give all stems, so the
        // input widths change between building the two: 2 audio channels and 4 stems make 8
        // waveform channels. Deeper levels use one width for both.
        if (i == 0)
        {
            waveformIn = audio_channel_count * static_cast<int64_t>(stem_names.size());
            spectralIn = waveformIn * spectralFactor();
        }
        std::shared_ptr<DemucsLevelLayer> spectralDecoder = std::make_shared<DemucsDecoderLayer>(
            spectralOut, spectralIn, o.branch_mode_bits & 2, false, i == 0, o.decoder_context, decoderOptions);
        if (wrapped)
            spectralDecoder = std::make_shared<MultiBandWrapper>(spectralDecoder, *o.level_wrapper_setting);
        if (frequency)
            waveformDecoders.push_back(
                std::make_shared<DemucsDecoderLayer>(waveformOut, waveformIn, o.branch_mode_bits & 2, lastFrequency,
                                                     i == 0, o.decoder_context, waveformOptions));
        spectralDecoders.push_back(spectralDecoder);

        waveformIn = waveformOut;
        spectralIn = spectralOut;
        waveformOut = grown(waveformOut, o.width_growth);
        spectralOut = grown(spectralOut, o.width_growth);
        // With kernel 8 and stride 4, 2048 bins go 512, 128, 32, 8, and then 1, because 8 fits in
        // one kernel.
        if (frequency)
            bins = bins <= o.level_kernel_size ? 1 : bins / o.level_stride;
        // By now bins and spectralIn describe the first level's output, the tensor to which
        // forward adds the embedding. The weight is set together with it, so forward may
        // dereference the weight whenever the embedding exists.
        if (i == 0 && o.freq_embedding_weight != 0.0)
        {
            embedding = std::make_shared<FrequencyEmbedding>(bins, spectralIn, o.freq_embedding_option_1,
                                                             o.freq_embedding_option_2);
            freq_embedding_weight = o.freq_embedding_weight;
        }
    }
    for (auto it = spectralDecoders.rbegin(); it != spectralDecoders.rend(); ++it)
        spectral_decoders->push_back(*it);
    for (auto it = waveformDecoders.rbegin(); it != waveformDecoders.rend(); ++it)
        waveform_decoders->push_back(*it);
    if (embedding)
        freq_embedding = register_module("freq_embedding", embedding);

    // What would otherwise fail at every chunk.
    int64_t rows = o.fft_size / 2;
    if (rows % subband_count != 0)
        throw refusal(std::to_string(rows) + " frequency bins do not split into subband_count "
                      + std::to_string(subband_count) + " sub-bands");
    rows /= subband_count;
    for (size_t level = 0; level < frequencyBins.size(); ++level)
    {
        const auto b = frequencyBins[level];
        if (b <= o.level_kernel_size)
        {
            // Folding shows up here: 2048 bins in 4 sub-bands start as 512 rows and reach this
            // level as 2 after four strides of 4, while the kernel was sized for 8.
            if (rows != b)
                throw refusal("the last frequency level's kernel spans " + std::to_string(b)
                              + " bins but its input has " + std::to_string(rows)
                              + " rows per sub-band: use subband_count 1 with a last frequency level");
        }
        else if (rows % o.level_stride != 0)
            throw refusal("level " + std::to_string(level) + " has " + std::to_string(rows)
                          + " frequency rows, not a whole number of level_stride " + std::to_string(o.level_stride)
                          + ": the decoder could not give them back");
        else
            rows /= o.level_stride;
    }
    if (meets)
    {
        // Where the paths meet, the waveform must have been reduced to one step per spectrogram
        // frame. Stride 4 over five frequency levels reduces it by 4 ^ 5 = 1024, so the hop must
        // be 1024 as well.
        const auto reach = std::pow(static_cast<double>(o.level_stride), static_cast<double>(frequencyBins.size()));
        if (reach != static_cast<double>(hop_size))
            throw refusal("the branches meet at the last frequency level only when level_stride ^ "
                          + std::to_string(frequencyBins.size()) + " equals the hop " + std::to_string(hop_size)
                          + " (fft_size / " + std::to_string(demucsHopDivisor) + "); level_stride "
                          + std::to_string(o.level_stride) + " reaches " + std::to_string(static_cast<int64_t>(reach)));
    }

    // Runs before the bottleneck convolutions and the transformer are registered, so it can reach
    // only the level layers and the embedding.
    if (o.weight_rescale_reference != 0.0)
        rescaleWeights(*this, o.weight_rescale_reference);

    // The deepest width without truncation per level: 48 at growth 2 over 4 levels is 48 * 2 ^ 3 =
    // 384. From 5 at growth 1.5 over 3 levels it is 11.25, while the layers were built with 5, 7
    // and 10, so a transformer is refused.
    const double exactWidth =
        static_cast<double>(o.first_level_width) * std::pow(o.width_growth, static_cast<double>(o.level_count - 1));
    if (o.transformer_layer_count > 0)
    {
        if (exactWidth != static_cast<double>(deepestSpectral) || exactWidth != static_cast<double>(deepestWaveform))
        {
            std::ostringstream s;
            s << "the transformer width first_level_width x width_growth ^ (level_count - 1) = " << exactWidth
              << " differs from what the deepest level gives (spectral " << deepestSpectral << ", waveform "
              << deepestWaveform
              << "): use a whole growth and equal branch widths, without growth past the last "
                 "frequency level";
            throw refusal(s.str());
        }
    }
    auto transformerWidth = static_cast<int64_t>(exactWidth);
    // Projects both paths to the transformer's width and back. With a width of 0 these modules
    // stay empty, and forward tests the same field before using them.
    if (bottleneck_width != 0)
    {
        spectral_to_bottleneck =
            register_module("spectral_to_bottleneck", torch::nn::Conv1d(transformerWidth, bottleneck_width, 1));
        bottleneck_to_spectral =
            register_module("bottleneck_to_spectral", torch::nn::Conv1d(bottleneck_width, transformerWidth, 1));
        waveform_to_bottleneck =
            register_module("waveform_to_bottleneck", torch::nn::Conv1d(transformerWidth, bottleneck_width, 1));
        bottleneck_to_waveform =
            register_module("bottleneck_to_waveform", torch::nn::Conv1d(bottleneck_width, transformerWidth, 1));
        transformerWidth = bottleneck_width;
    }
    if (o.transformer_layer_count > 0)
    {
        // Width and layer count are overridden in a copy, so the values of these two in
        // o.transformer have no effect.
        auto t = o.transformer;
        t.width = transformerWidth;
        t.layer_count = o.transformer_layer_count;
        cross_transformer = register_module("cross_transformer", std::make_shared<CrossDomainTransformer>(t));
    }
}

DemucsLevelLayer& Demucs4htModel::layer(torch::nn::ModuleList& list, size_t i)
{
    // Access through the common base lets plain and band-wrapped levels be called alike.
    return *list[i]->as<DemucsLevelLayer>();
}

torch::Tensor Demucs4htModel::cac2cws(const torch::Tensor& x) const
{
    return pexora::cac2cws(x, subband_count);
}

torch::Tensor Demucs4htModel::cws2cac(const torch::Tensor& x) const
{
    return pexora::cws2cac(x, subband_count);
}

torch::Tensor Demucs4htModel::forward(torch::Tensor mix)
{
    if (mix.dim() != 3)
        throw std::invalid_argument("Demucs4htModel: expects (batch, channels, samples), got " + shapeText(mix));
    const auto length = mix.size(-1);
    int64_t unpadded = 0;
    if (use_segment_length)
    {
        // In training the batch sets the segment length, kept as a ratio of samples to sample rate
        // instead of a rounded number of seconds.
        if (is_training())
            segment_length = ExactRatio(length, sample_rate);
        else
        {
            // Refuses an input longer than the training length.
            const auto T = valid_length(length);
            if (length < T)
            {
                unpadded = length;
                // Zeros go at the end only, so the caller's samples stay at the front, where the
                // final narrow finds them. From here length is the caller's count and L the padded
                // one.
                mix = torch::constant_pad_nd(mix, { 0, T - length });
            }
        }
    }
    const auto L = mix.size(-1);

    const auto z = _spec(mix);
    auto x = _magnitude(z);
    if (subband_count > 1)
        x = cac2cws(x);
    if (x.dim() != 4)
        throw std::logic_error("Demucs4htModel: the spectral input has " + std::to_string(x.dim()) + " axes, not 4");
    const auto B = x.size(0), F = x.size(2), N = x.size(3);
    // One mean and one deviation per batch item, over all channels, rows and frames. They are kept
    // because the decoded output is scaled back with them.
    const auto mean = x.mean({ 1, 2, 3 }, true);
    const auto std = x.std({ 1, 2, 3 }, true, true);
    // For a silent item the deviation is 0 and the floor makes this 0 / 1e-5 = 0 instead of NaN.
    x = (x - mean) / (normalisationFloor + std);
    const auto meanT = mix.mean({ 1, 2 }, true);
    const auto stdT = mix.std({ 1, 2 }, true, true);
    auto w = (mix - meanT) / (normalisationFloor + stdT);

    std::vector<torch::Tensor> saved, savedT;
    std::vector<int64_t> lengths, lengthsT;
    for (size_t i = 0; i < spectral_encoders->size(); ++i)
    {
        // Strided layers can map several lengths to the same output length, so the length before
        // encoding is kept for the decoder of this level.
        lengths.push_back(x.size(-1));
        c10::optional<torch::Tensor> inject;
        // The waveform encoder runs first because the spectral encoder of the same level may need
        // its output.
        if (i < waveform_encoders->size())
        {
            lengthsT.push_back(w.size(-1));
            auto& tenc = layer(waveform_encoders, i);
            w = tenc.encode(w, c10::nullopt);
            // An injected output is not stacked as a skip. The decoder loop tests the same flag
            // and pops none there, which keeps savedT in step.
            if (tenc.last_frequency_level)
                inject = w;
            else
                savedT.push_back(w);
        }
        x = layer(spectral_encoders, i).encode(x, inject);
        if (i == 0 && freq_embedding)
        {
            const auto rows = x.size(-2);
            const auto indices = torch::arange(rows, torch::TensorOptions().dtype(torch::kLong).device(x.device()));
            // (rows, width) becomes (1, width, rows, 1) and is spread over batch and frames, so
            // the code added depends on channel and row alone.
            const auto e = freq_embedding->forward(indices).t().unsqueeze(0).unsqueeze(-1).expand_as(x);
            x = x + *freq_embedding_weight * e;
        }
        // Stacked after the embedding is added, so the first level's skip carries it too.
        saved.push_back(x);
    }

    if (cross_transformer)
    {
        int64_t f = 0;
        if (bottleneck_width != 0)
        {
            f = x.size(2);
            const auto b = x.size(0), t = x.size(3);
            // The 1-wide convolution takes a single position axis, so rows and frames are
            // flattened and split again. It mixes channels only, so the flattening joins no
            // neighbours.
            x = spectral_to_bottleneck(x.flatten(2)).reshape({ b, -1, f, t });
            w = waveform_to_bottleneck(w);
        }
        std::tie(x, w) = cross_transformer->forward(x, w);
        if (bottleneck_width != 0)
        {
            const auto b = x.size(0), t = x.size(3);
            x = bottleneck_to_spectral(x.flatten(2)).reshape({ b, -1, f, t });
            w = bottleneck_to_waveform(w);
        }
    }

    // Decoders run deepest first, and the time-only levels at the bottom have no waveform decoder:
    // 6 levels with 5 waveform decoders give offset 1, so the waveform path joins at the second
    // step.
    const auto offset = static_cast<size_t>(level_count) - waveform_decoders->size();
    for (size_t i = 0; i < spectral_decoders->size(); ++i)
    {
        const auto skip = saved.back();
        saved.pop_back();
        const auto frames = lengths.back();
        lengths.pop_back();
        // The saved frame count tells the decoder which length to give back. The second result is
        // read only where the waveform path restarts.
        auto [next, pre] = layer(spectral_decoders, i).decode(x, skip, frames);
        x = next;
        if (i >= offset)
        {
            auto& tdec = layer(waveform_decoders, i - offset);
            const auto n = lengthsT.back();
            lengthsT.pop_back();
            if (tdec.last_frequency_level)
            {
                if (pre.size(2) != 1)
                    throw std::logic_error("Demucs4htModel: the last frequency level's pre-output " + shapeText(pre)
                                           + " has more than one frequency row");
                // The waveform path restarts here from the spectral decoder's pre-output with its
                // single row removed; what w held before is dropped.
                w = tdec.decode(pre.select(2, 0), c10::nullopt, n).first;
            }
            else
            {
                const auto skipT = savedT.back();
                savedT.pop_back();
                w = tdec.decode(w, skipT, n).first;
            }
        }
    }
    // Leftovers would mean that encoder and decoder levels were paired wrongly, even if the shapes
    // happened to fit.
    if (!saved.empty() || !lengthsT.empty() || !savedT.empty())
        throw std::logic_error("Demucs4htModel: " + std::to_string(saved.size()) + " spectral skips, "
                               + std::to_string(lengthsT.size()) + " waveform lengths and "
                               + std::to_string(savedT.size()) + " waveform skips left after the decoder levels");

    const auto S = static_cast<int64_t>(stem_names.size());
    if (subband_count > 1)
    {
        // F is the row count per sub-band, read after folding. Stems, channels and sub-bands share
        // axis 1 here, and the sub-bands must go back to the rows before the stems are split off.
        x = x.reshape({ B, -1, F, N });
        x = cws2cac(x);
    }
    x = x.reshape({ B, S, -1, F * subband_count, N });
    // Undoes the normalisation with the mixture's own statistics; the added axis lets one value
    // per item apply to all its stems.
    x = x * std.unsqueeze(1) + mean.unsqueeze(1);
    const auto Z = _mask(z, x, is_training());
    // The padded training length in evaluation, the input's length otherwise.
    const auto n = use_segment_length && !is_training() ? L : length;
    auto spectral = _ispec(Z, n);
    // The inferred axis is the audio channels: 8 decoder channels for 4 stems leave 2. The length
    // must equal the one given to the inverse transform, or the two paths could not be added.
    w = w.reshape({ B, S, -1, n });
    w = w * stdT.unsqueeze(1) + meanT.unsqueeze(1);
    auto out = w + spectral;
    // Cuts off the tail that came from padding, so the caller gets as many samples as it passed
    // in.
    if (unpadded != 0)
        out = out.narrow(-1, 0, unpadded);
    return out;
}
}
