/*
 * Separates a mixture into stems by masking its spectrogram. The constructor derives the band
 * layout from the mel filter bank and sizes both the band split and the mask estimators from it;
 * separateAudio then transforms the audio, gathers rows band by band, runs the layer stack over
 * the tokens, averages the bands' masks per row and transforms the masked spectrum back. The loss
 * methods and separate go through that same path. band_row_indices ties its two ends together: the
 * order that gathers features also scatters masks, so the two must not diverge.
 */
#include "models/roformer/MelBandRoformerModel.h"

#include "models/common/MelFilterBank.h"
#include "models/common/TensorMemory.h"
#include "models/common/TensorRearrange.h"
#include "models/common/MixedPrecision.h"
#include "models/common/ModelOptionReader.h"

namespace pexora
{
MelBandRoformerOptions MelBandRoformerOptions::fromYaml(const YAML::Node& section)
{
    MelBandRoformerOptions o;
    ModelOptionReader r(section, "MelBandRoformerModel");
    o.readStackOptions(r);
    r.read("band_count", o.band_count);
    o.readAttentionOptions(r);
    r.read("sample_rate", o.sample_rate);
    o.readTransformAndLossOptions(r);
    r.read("keep_input_length", o.keep_input_length);
    o.readMaskAndTrainingOptions(r);
    r.finish();
    return o;
}

MelBandRoformerModel::MelBandRoformerModel(const MelBandRoformerOptions& o)
    : is_stereo(o.is_stereo), channel_count(o.channelCount()), stem_count(o.stem_count),
      checkpoint_activations(o.checkpoint_activations), dense_skips(o.dense_skips),
      keep_input_length(o.keep_input_length)
{
    ConfigurationBudget budget("MelBandRoformerModel");
    budget.within("band_count", o.band_count, 2, 1024);
    budget.within("sample_rate", o.sample_rate, 1000, 768000);
    // Neighbouring mel bands overlap: a bin falls in about two of them, and
    // each band takes at least one.
    o.checkSizes(budget, o.band_count, 2 * o.channelCount() * (2 * o.binCount() + o.band_count));
    retainFreedTensorMemory();
    layers = register_module("layers", torch::nn::ModuleList());
    layerStack = buildRoformerLayerStack(layers, o, true);

    window_function = o.boundWindowFunction();
    transform_options = o.transformOptions();

    // The probe's window has the analysis window's length: with a window
    // shorter than the transform, a transform-sized one would be rejected.
    const auto bins = probeBinCount(transform_options, o.window_length);
    auto filterBank = melFilterBank(static_cast<double>(o.sample_rate), o.fft_size, o.band_count);
    TORCH_CHECK(filterBank.size(1) == bins, "MelBandRoformerModel: filter bank has ", filterBank.size(1),
                " bins, the transform ", bins);
    // The layout has to exist before the split and the estimators are built, as both take their
    // per-band sizes from it.
    auto layout = melBandLayout(melBandMembership(filterBank), channel_count);
    band_row_indices = layout.band_row_indices;
    band_membership = layout.band_membership;
    bins_per_band = layout.bins_per_band;
    bands_per_bin = layout.bands_per_bin;

    band_split = register_module("band_split", std::make_shared<BandSplitProjection>(o.width, layout.band_input_sizes));
    mask_estimators = register_module("mask_estimators", torch::nn::ModuleList());
    estimators = buildStemMaskEstimators(mask_estimators, o, layout.band_input_sizes, MlpDepthRule::MelBand);

    loss_settings = o.lossSettings();
}

std::vector<std::pair<std::string, torch::Tensor>> MelBandRoformerModel::derivedTensors() const
{
    return { { "band_row_indices", band_row_indices },
             { "band_membership", band_membership },
             { "bins_per_band", bins_per_band },
             { "bands_per_bin", bands_per_bin } };
}

// The tables are plain tensor members, not registered as buffers, so moving the module's own
// tensors does not reach them.
void MelBandRoformerModel::moveLayout(torch::Device device)
{
    band_row_indices = band_row_indices.to(device);
    band_membership = band_membership.to(device);
    bins_per_band = bins_per_band.to(device);
    bands_per_bin = bands_per_bin.to(device);
}

void MelBandRoformerModel::to(torch::Device device, torch::Dtype dtype, bool non_blocking)
{
    SeparationNetwork::to(device, dtype, non_blocking);
    moveLayout(device);
}

void MelBandRoformerModel::to(torch::Device device, bool non_blocking)
{
    SeparationNetwork::to(device, non_blocking);
    moveLayout(device);
}

void MelBandRoformerModel::to(torch::Dtype dtype, bool non_blocking)
{
    // The layout tables are left alone: band_row_indices must stay integral to serve as an index,
    // and bands_per_bin is cast where it is used.
    SeparationNetwork::to(dtype, non_blocking);
}

torch::Tensor MelBandRoformerModel::separateAudio(const torch::Tensor& mixtureIn)
{
    const auto device = mixtureIn.device();
    auto mixture = mixtureIn.dim() == 2 ? mixtureIn.unsqueeze(1) : mixtureIn;
    TORCH_CHECK(mixture.dim() == 3, "MelBandRoformerModel: expected chunks x channels x samples, got ", mixture.dim(),
                " axes");
    const auto batch = mixture.size(0);
    const auto channels = mixture.size(1);
    const auto samples = mixture.size(2);
    const std::optional<int64_t> length = keep_input_length ? std::optional<int64_t>(samples) : std::nullopt;
    if (!((!is_stereo && channels == 1) || (is_stereo && channels == 2)))
        throw std::invalid_argument("MelBandRoformerModel: a stereo model needs 2 channels and a mono model 1, got "
                                    + std::to_string(channels));

    auto packed = packLeading(mixture, 1);
    auto window = window_function(device);
    auto spectrum = forwardSpectrogram(packed.tensor, transform_options, window);
    auto pairs = unpackLeading(torch::view_as_real(spectrum), packed.shape); // B C F T 2
    const auto bins = pairs.size(2);
    const auto frames = pairs.size(3);
    // Bins go ahead of channels so that bin f of channel c lands in row f * C + c, the numbering
    // band_row_indices uses.
    auto rows = pairs.permute({ 0, 2, 1, 3, 4 }).reshape({ batch, bins * channels, frames, 2 });

    const auto entries = band_row_indices.size(0);
    // A bin shared by two bands is copied into both, so M can exceed the number of rows.
    auto gathered = rows.index_select(1, band_row_indices); // B M T 2
    // Time moves ahead of the entries, leaving each frame one vector with the bands back to back
    // and every entry's real and imaginary parts adjacent, as band_input_sizes counts them.
    auto features = gathered.permute({ 0, 2, 1, 3 }).reshape({ batch, frames, entries * 2 });

    auto tokens = band_split->forward(features);
    for (auto& group : layerStack.groups)
    {
        if (group.linear)
            tokens = runLinearPass(*group.linear, tokens);
        tokens = runTimePass(*group.time, tokens);
        tokens = runBandPass(*group.band, tokens);
    }

    std::vector<torch::Tensor> masks;
    for (auto& estimator : estimators)
        masks.push_back(estimator->forward(tokens));
    const auto stems = static_cast<int64_t>(masks.size());
    // Mask entries follow the gather order, so the same indices can scatter them. The cast matters
    // because index_add_ needs source and destination of one type, and the estimators may work in
    // another.
    auto maskPairs = torch::stack(masks, 1)
                         .view({ batch, stems, frames, entries, 2 })
                         .permute({ 0, 1, 3, 2, 4 })
                         .to(rows.scalar_type()); // B N M T 2

    // Sum every entry's mask into its row, then divide by the bands per bin.
    auto summed = torch::zeros({ batch, stems, bins * channels, frames, 2 }, rows.options());
    summed.index_add_(2, band_row_indices, maskPairs);
    // Counts per bin are repeated per channel to match the row order: (1, 2) in stereo becomes (1,
    // 1, 2, 2). A bin in two bands with masks 0.4 and 0.8 sums to 1.2 and averages to 0.6. The
    // layout check already ensures a count of at least one, so the clamp leaves these counts as
    // they are.
    auto divisor = bands_per_bin.repeat_interleave(channels)
                       .to(rows.scalar_type())
                       .clamp_min(1e-8)
                       .view({ 1, 1, bins * channels, 1, 1 });
    auto averaged = torch::view_as_complex((summed / divisor).contiguous()); // B N (F C) T

    // The added axis broadcasts the one mixture spectrum over the stems; the complex product lets
    // a mask change phase as well as magnitude.
    auto separated = torch::view_as_complex(rows.unsqueeze(1).contiguous()) * averaged;
    // Splits rows back into bins and channels, then folds stems and channels into the batch axis,
    // so that the inverse transform gets one bins x frames spectrum per signal.
    separated = separated.view({ batch, stems, bins, channel_count, frames })
                    .permute({ 0, 1, 3, 2, 4 })
                    .reshape({ batch * stems * channel_count, bins, frames });
    auto audio = inverseSpectrogram(separated, transform_options, window, length);
    audio = audio.view({ batch, stems, channel_count, audio.size(-1) });
    if (stems == 1)
        audio = audio.squeeze(1);
    return audio;
}

torch::Tensor MelBandRoformerModel::forward(const torch::Tensor& mixture, const c10::optional<torch::Tensor>& target)
{
    auto audio = separateAudio(mixture);
    if (!target)
        return audio;
    return roformerLoss(audio, *target, loss_settings).total;
}

RoformerLossParts MelBandRoformerModel::forwardWithLossParts(const torch::Tensor& mixture, const torch::Tensor& target)
{
    return roformerLoss(separateAudio(mixture), target, loss_settings);
}

bool MelBandRoformerModel::prepareBfloat16Products()
{
    convertLinearLayersToBfloat16(*this);
    productsInBfloat16 = true;
    return true;
}

StemChunkBatch MelBandRoformerModel::separate(const AudioChunkBatch& mixture)
{
    return forward(mixture);
}

torch::Tensor pad_at_dim(const torch::Tensor& tensor, std::pair<int64_t, int64_t> padding, int64_t axis,
                         double fill_value)
{
    // constant_pad_nd lists its pairs from the last axis backwards, so every axis to the right of
    // the target needs a zero pair first. For three axes, axis 1 and axis -2 both give right = 1
    // and pads (0, 0, before, after).
    const int64_t right = axis < 0 ? -axis - 1 : tensor.dim() - axis - 1;
    std::vector<int64_t> pads(static_cast<size_t>(2 * right), 0);
    pads.push_back(padding.first);
    pads.push_back(padding.second);
    return torch::constant_pad_nd(tensor, pads, fill_value);
}
}
