/*
 * Builds and runs a separation network that turns chunks of audio into one waveform per stem.
 * Options come from a YAML section, are checked as a whole when the model is constructed, and then
 * fix the shape of the layers. A forward pass pads the chunk, folds its complex spectrogram into
 * channels, goes down the encoder stages, through the separation stack and back up the decoder
 * stages, then inverts the result. Each encoder stage leaves a skip tensor and its band lengths on
 * stacks that the decoder empties from the top, so the two module lists must have equal length and
 * mirrored order.
 */
#include "models/scnet/ScnetModel.h"

#include <cstdlib>
#include <stdexcept>

#include "models/common/ModelOptionReader.h"

namespace pexora
{
// Only reads the values; their ranges and the relations between them are checked by
// checkScnetOptions when a model is built from the result.
ScnetOptions ScnetOptions::fromYaml(const YAML::Node& section)
{
    ScnetOptions o;
    ModelOptionReader r(section, "ScnetModel");
    r.read("stem_names", o.stem_names);
    r.read("audio_channel_count", o.audio_channel_count);
    r.read("level_widths", o.level_widths);
    r.read("transform_size", o.transform_size);
    r.read("hop_samples", o.hop_samples);
    r.read("window_samples", o.window_samples);
    r.read("transform_flag", o.transform_flag);
    r.read("band_shares", o.band_shares);
    r.read("band_strides", o.band_strides);
    r.read("band_kernels", o.band_kernels);
    r.read("stack_depths", o.stack_depths);
    r.read("stack_reduction", o.stack_reduction);
    r.read("stack_kernel_length", o.stack_kernel_length);
    r.read("separation_layer_count", o.separation_layer_count);
    r.read("separation_expansion", o.separation_expansion);
    // Comes after the last read, so that a key counts as unknown only once every option has
    // claimed its own; a new option needs its read above this call.
    r.finish();
    return o;
}

// The pad lies between 1 and 2 x hop samples and is never zero: a length that is already a
// multiple of hop still gets at least one more hop. With hop 1024, 44100 samples need 956 to fill
// 44 hops, which is even, so the pad becomes 1980 and the total 46080 samples, or 45 hops and 46
// centred frames.
int64_t scnetPadLength(int64_t length, int64_t hop)
{
    auto pad = hop - length % hop;
    if (((length + pad) / hop) % 2 == 0)
        pad += hop;
    return pad;
}

namespace
{
[[noreturn]] void refuseScnetOption(const std::string& what)
{
    throw std::invalid_argument("ScnetModel: " + what);
}

// The order matches the positions in band_shares, band_strides, band_kernels and stack_depths. The
// same keys label the error messages and name the bands handed to the layers.
const char* const scnetBandKeys[] = { "lowest_band", "middle_band", "highest_band" };

// Refuses options that would fail or give wrong shapes only once a chunk is
// separated: the band geometry of every stage is worked out from the
// transform size as the layers will cut it.
void checkScnetOptions(const ScnetOptions& o)
{
    if (o.stem_names.empty())
        refuseScnetOption("stem_names must name at least one stem");
    if (o.audio_channel_count < 1)
        refuseScnetOption("audio_channel_count must be at least 1");
    // Has to precede the check of level_widths[0] below, which reads the first entry.
    if (o.level_widths.empty())
        refuseScnetOption("level_widths must have at least one entry");
    for (const auto w : o.level_widths)
        if (w < 1)
            refuseScnetOption("every entry of level_widths must be at least 1");
    if (o.level_widths[0] != 2 * o.audio_channel_count)
        refuseScnetOption("level_widths[0] is " + std::to_string(o.level_widths[0])
                          + " but must be 2 x audio_channel_count = " + std::to_string(2 * o.audio_channel_count)
                          + " (the folded spectrogram's channels)");
    if (o.transform_size < 2 || o.hop_samples < 1 || o.window_samples < 1 || o.window_samples > o.transform_size)
        refuseScnetOption("transform_size must be at least 2, hop_samples at least 1 and window_samples between 1 and "
                          "transform_size");
    // The lengths are tested before the loops below index entries 0 to 2.
    if (o.band_shares.size() < 3 || o.band_strides.size() < 3 || o.band_kernels.size() < 3)
        refuseScnetOption(
            "band_shares, band_strides and band_kernels need three entries each (lowest, middle, highest band)");
    // Only the first two shares are range-checked, since the highest band takes whatever rows they
    // leave. The negated form also refuses NaN, for which every comparison is false.
    for (int k = 0; k < 2; ++k)
        if (!(o.band_shares[k] > 0.0 && o.band_shares[k] < 1.0))
            refuseScnetOption("band_shares[" + std::to_string(k) + "] must lie strictly between 0 and 1");
    if (!(o.band_shares[0] + o.band_shares[1] < 1.0))
        refuseScnetOption("band_shares[0] + band_shares[1] must be below 1, or the highest band is empty");
    for (int k = 0; k < 3; ++k)
        if (o.band_strides[k] < 1 || o.band_kernels[k] < 1)
            refuseScnetOption("band_strides and band_kernels must be at least 1");
    if (o.stack_depths.size() < 3)
        refuseScnetOption("stack_depths needs an entry for each of the three bands");
    if (!(o.stack_reduction > 0.0))
        refuseScnetOption("stack_reduction must be positive");
    if (o.stack_kernel_length < 1 || o.stack_kernel_length % 2 != 1)
        refuseScnetOption("stack_kernel_length must be odd (it is " + std::to_string(o.stack_kernel_length) + ")");
    if (o.separation_layer_count < 0 || o.separation_layer_count % 2 != 0)
        refuseScnetOption("separation_layer_count must be even (it is " + std::to_string(o.separation_layer_count)
                          + "): an odd stack ends in the Fourier domain");
    if (o.separation_expansion < 1)
        refuseScnetOption("separation_expansion must be at least 1");

    // The hidden width matters only if some band has stack layers, so a small width passes when
    // all three depths are 0.
    bool anyStackLayers = false;
    for (int k = 0; k < 3; ++k)
        anyStackLayers = anyStackLayers || o.stack_depths[k] != 0;
    // A real transform of size N has N / 2 + 1 frequency rows, 2049 for the default 4096.
    auto rows = o.transform_size / 2 + 1;
    // Follows the stages as the encoder will run them, one per pair of neighbouring widths; a
    // single width gives no stage.
    for (size_t i = 0; i + 1 < o.level_widths.size(); ++i)
    {
        const auto stage = "stage " + std::to_string(i) + " (" + std::to_string(rows) + " rows): ";
        if (anyStackLayers && residualHiddenWidth(o.level_widths[i + 1], o.stack_reduction) < 1)
            refuseScnetOption(stage + "level_widths[" + std::to_string(i + 1)
                              + "] / stack_reduction leaves no hidden channels");
        const auto [a, b] = bandBoundaries(rows, o.band_shares[0], o.band_shares[1]);
        // Band k covers the rows from bounds[k] up to but not including bounds[k + 1], so the
        // three bands share no row and leave none out.
        const int64_t bounds[] = { 0, a, b, rows };
        int64_t next = 0;
        for (int k = 0; k < 3; ++k)
        {
            const auto length = bounds[k + 1] - bounds[k];
            const auto s = o.band_strides[k], kernel = o.band_kernels[k];
            const auto band = std::string(scnetBandKeys[k]) + " ";
            if (length < 1)
                refuseScnetOption(stage + band + "has no rows");
            const auto [before, after] = bandPadding(length, s, kernel);
            const auto padded = length + before + after;
            if (padded < kernel)
                refuseScnetOption(stage + band + "of " + std::to_string(length) + " rows is shorter than its kernel of "
                                  + std::to_string(kernel));
            // Output length of a strided convolution over the padded band: 804 padded rows with
            // stride 4 and kernel 4 give 800 / 4 + 1 = 201.
            const auto reduced = (padded - kernel) / s + 1;
            // A transposed convolution returns (reduced - 1) x s + kernel rows, which must cover
            // the band. With stride 4 and kernel 4, 201 rows give back 804, enough for a band of
            // 803; with stride 4 and kernel 1, 3 rows give only 9, too few for a band of 10.
            if ((reduced - 1) * s + kernel < length)
                refuseScnetOption(stage + band + "cannot be up-sampled back to its " + std::to_string(length)
                                  + " rows with stride " + std::to_string(s) + " and kernel " + std::to_string(kernel));
            next += reduced;
        }
        // The reduced bands joined together are the rows that the next stage will cut.
        rows = next;
    }
}

// Expects options that passed checkScnetOptions, as it indexes three entries of each list; further
// entries are ignored.
BandSettings bandSettingsOf(const ScnetOptions& o)
{
    BandSettings settings;
    for (int k = 0; k < 3; ++k)
        settings.emplace_back(scnetBandKeys[k], BandSetting { o.band_shares[k], o.band_strides[k], o.band_kernels[k] });
    return settings;
}
}

ScnetModel::ScnetModel(const ScnetOptions& o)
{
    // Runs first, because the code below indexes the option vectors and derives layer sizes
    // without checking them again.
    checkScnetOptions(o);
    stem_names = o.stem_names;
    audio_channel_count = o.audio_channel_count;
    level_widths = o.level_widths;
    band_settings = bandSettingsOf(o);
    hop_samples = o.hop_samples;
    conv_settings = ConvSettings { o.stack_reduction, o.stack_kernel_length };
    transform_settings.fftSize = o.transform_size;
    transform_settings.hopSize = o.hop_samples;
    transform_settings.windowLength = o.window_samples;
    // Centring makes the frame count one more than the number of hops, which the odd hop count of
    // scnetPadLength relies on.
    transform_settings.center = true;
    transform_settings.normalized = o.transform_flag;
    // Zero padding at the ends keeps chunks shorter than half a transform valid.
    transform_settings.padMode = "constant";

    encoder_blocks = register_module("encoder_blocks", torch::nn::ModuleList());
    decoder_stages = register_module("decoder_stages", torch::nn::ModuleList());
    const auto n = static_cast<int64_t>(level_widths.size());
    const auto stems = static_cast<int64_t>(stem_names.size());
    // Stage i takes level_widths[i] channels to level_widths[i + 1], so the defaults run 4, 32,
    // 64, 128.
    for (int64_t i = 0; i + 1 < n; ++i)
        encoder_blocks->push_back(std::make_shared<BandEncoderBlock>(level_widths[i], level_widths[i + 1],
                                                                     band_settings, conv_settings, o.stack_depths));
    // Deepest stage first, appended in that order: the list's positions are
    // the checkpoint's.
    for (int64_t i = n - 2; i >= 0; --i)
    {
        // The last stage gives one folded spectrogram per stem instead of a single one. With the
        // defaults that is 4 x 4 = 16 channels, and the decoder runs 128, 64, 32, 16.
        const auto out = i != 0 ? level_widths[i] : level_widths[0] * stems;
        decoder_stages->push_back(
            torch::nn::Sequential(std::make_shared<GatedSkipMerge>(level_widths[i + 1]),
                                  std::make_shared<BandUpsampler>(level_widths[i + 1], out, band_settings)));
    }
    separation_stack =
        register_module("separation_stack", std::make_shared<DualAxisRecurrentStack>(
                                                level_widths.back(), o.separation_expansion, o.separation_layer_count));
}

torch::Tensor ScnetModel::forward(const torch::Tensor& input)
{
    if (input.dim() != 3 || input.size(1) != audio_channel_count)
        throw std::invalid_argument("ScnetModel: expected chunks x " + std::to_string(audio_channel_count)
                                    + " channels x samples, got a batch of shape " + c10::str(input.sizes()));
    const auto batch = input.size(0);
    const auto length = input.size(2);
    const auto pad = scnetPadLength(length, hop_samples);
    // Zeros go only after the last sample, so the first `length` output samples still line up with
    // the input.
    auto x = torch::constant_pad_nd(input, { 0, pad });
    const auto padded = x.size(2);

    // A rectangular window, created with the input's type and device; the inverse transform below
    // has to get the same one.
    const auto window = torch::ones({ transform_settings.windowLength }, x.options());
    auto spectrum = torch::view_as_real(
        forwardSpectrogram(x.reshape({ batch * audio_channel_count, padded }), transform_settings, window));
    const auto bins = spectrum.size(1), frames = spectrum.size(2);
    // Channel 2c + r: real (r = 0) or imaginary (r = 1) part of audio channel c.
    x = spectrum.permute({ 0, 3, 1, 2 }).reshape({ batch, 2 * audio_channel_count, bins, frames });

    std::vector<torch::Tensor> skips;
    std::vector<std::vector<int64_t>> reducedLengths, fullLengths;
    for (const auto& block : *encoder_blocks)
    {
        // Reducing a band rounds its row count, so the full length cannot be worked out from the
        // reduced one. Both are kept next to the skip tensor for the decoder stage that mirrors
        // this block.
        auto result = block->as<BandEncoderBlock>()->forward(x);
        x = result.mixed;
        skips.push_back(result.skip);
        reducedLengths.push_back(std::move(result.reduced_lengths));
        fullLengths.push_back(std::move(result.full_lengths));
    }
    x = separation_stack->forward(x);
    // The first decoder stage mirrors the last encoder block, so back() is the matching entry, and
    // the pops move all three stacks to the next shallower stage together.
    for (const auto& stage : *decoder_stages)
    {
        auto& layers = *stage->as<torch::nn::Sequential>();
        x = layers[0]->as<GatedSkipMerge>()->forward(x, skips.back());
        x = layers[1]->as<BandUpsampler>()->forward(x, reducedLengths.back(), fullLengths.back());
        skips.pop_back();
        reducedLengths.pop_back();
        fullLengths.pop_back();
    }

    // Channel 2 (s C + c) + r of the last stage: part r of stem s, audio channel c.
    auto stemSpectra = torch::view_as_complex(x.reshape({ -1, 2, bins, frames }).permute({ 0, 2, 3, 1 }).contiguous());
    // With two audio channels, the imaginary part of stem 1, channel 0 came from channel 2 x (1 x
    // 2 + 0) + 1 = 5.
    auto audio = inverseSpectrogram(stemSpectra, transform_settings, window, std::nullopt);
    const auto stems = static_cast<int64_t>(stem_names.size());
    // Splits the merged first axis into chunk, stem and audio channel, the order in which it was
    // folded, and cuts off the samples that come from the padding.
    return audio.reshape({ batch, stems, audio_channel_count, -1 }).narrow(3, 0, length);
}
}
