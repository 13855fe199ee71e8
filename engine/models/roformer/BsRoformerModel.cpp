/*
 * Separates a mixture into stems by masking its spectrum. The constructor checks the
 * configuration, builds the layer stack, the band projection and the mask estimators, and wraps
 * them in step functions. separateAudio is the one path through the model: transform, band tokens,
 * passes along time and across bands, masks, inverse transform. forward, forwardWithLossParts and
 * separate all lead there, and a loss is added when there is a target. runStep decides whether a
 * step is checkpointed.
 */
#include "models/roformer/BsRoformerModel.h"

#include <ATen/record_function.h>

#include <numeric>
#include <sstream>
#include <stdexcept>

#include "models/common/ActivationCheckpoint.h"
#include "models/common/TensorMemory.h"
#include "models/common/TensorRearrange.h"
#include "models/common/MixedPrecision.h"
#include "models/common/ModelOptionReader.h"
#include "models/common/SharedRowsCall.h"
#include "models/roformer/FrameFeatures.h"
#include "models/roformer/StemMaskHeads.h"

namespace pexora
{
// 62 bands covering 48 + 48 + 96 + 192 + 384 + 128 + 129 = 1025 bins, the bin count of a one-sided
// 2048-point transform. A transform with another bin count needs its own widths, or the
// constructor throws.
const std::vector<int64_t>& bs_roformer_default_bands()
{
    static const std::vector<int64_t> bands = [] {
        std::vector<int64_t> b;
        auto repeat = [&b](int64_t width, int count) { b.insert(b.end(), count, width); };
        repeat(2, 24);
        repeat(4, 12);
        repeat(12, 8);
        repeat(24, 8);
        repeat(48, 8);
        b.push_back(128);
        b.push_back(129);
        return b;
    }();
    return bands;
}

BsRoformerOptions BsRoformerOptions::fromYaml(const YAML::Node& section)
{
    BsRoformerOptions o;
    ModelOptionReader r(section, "BsRoformerModel");
    o.readStackOptions(r);
    r.read("band_widths", o.band_widths);
    o.readAttentionOptions(r);
    o.readTransformAndLossOptions(r);
    o.readMaskAndTrainingOptions(r);
    r.finish();
    return o;
}

BsRoformerModel::BsRoformerModel(const BsRoformerOptions& o)
    : is_stereo(o.is_stereo), channel_count(o.channelCount()), stem_count(o.stem_count),
      checkpoint_activations(o.checkpoint_activations), dense_skips(o.dense_skips)
{
    // The limits stand ahead of all module construction, so sizes are examined before weights are
    // allocated for them.
    ConfigurationBudget budget("BsRoformerModel");
    budget.within("band_widths", static_cast<int64_t>(o.band_widths.size()), 2, 4096);
    for (const auto w : o.band_widths)
        budget.within("band_widths", w, 1, o.binCount());
    o.checkSizes(budget, static_cast<int64_t>(o.band_widths.size()), 2 * o.channelCount() * o.binCount());
    retainFreedTensorMemory();
    layers = register_module("layers", torch::nn::ModuleList());
    layerStack = buildRoformerLayerStack(layers, o, false);

    output_norm = register_module("output_norm", std::make_shared<ScaledL2Norm>(o.width));

    transform_options = o.transformOptions();
    window_function = o.boundWindowFunction();

    bin_count = probeBinCount(transform_options, o.window_length);
    if (o.band_widths.size() < 2)
        throw std::invalid_argument("BsRoformerModel: at least two bands are needed");
    const auto bandSum = std::accumulate(o.band_widths.begin(), o.band_widths.end(), int64_t { 0 });
    // The bands must cover the bins exactly, because the band split cuts each frame's features by
    // these widths. The sum is held against the bin count probed from the transform itself.
    if (bandSum != bin_count)
    {
        std::ostringstream message;
        message << "BsRoformerModel: the transform has " << bin_count << " bins but the band widths sum to " << bandSum;
        throw std::invalid_argument(message.str());
    }

    std::vector<int64_t> band_input_sizes;
    // Real and imaginary part for each bin and channel: a band of 2 bins in stereo has 2 * 2 * 2 =
    // 8 features. The same list sizes the band split and the mask estimators, so mask values line
    // up with features.
    for (auto w : o.band_widths)
        band_input_sizes.push_back(2 * w * channel_count);

    band_split = register_module("band_split", std::make_shared<BandSplitProjection>(o.width, band_input_sizes));
    mask_estimators = register_module("mask_estimators", torch::nn::ModuleList());
    estimators = buildStemMaskEstimators(mask_estimators, o, band_input_sizes, MlpDepthRule::BandSplit);

    // This step keeps a plain pointer to the model, so it is valid only as long as this object
    // lives at this address.
    bandSplitStep = [this](const torch::Tensor& x) { return band_split->forward(x); };
    for (auto& group : layerStack.groups)
    {
        // separateAudio relies on the order linear, time, band, and on the count: three steps mean
        // that the group opens with a linear pass.
        std::vector<Step> steps;
        if (group.linear)
            steps.emplace_back([stack = group.linear](const torch::Tensor& x) { return runLinearPass(*stack, x); });
        steps.emplace_back([stack = group.time](const torch::Tensor& x) { return runTimePass(*stack, x); });
        steps.emplace_back([stack = group.band](const torch::Tensor& x) { return runBandPass(*stack, x); });
        groupSteps.push_back(std::move(steps));
    }
    for (auto& estimator : estimators)
        estimatorSteps.emplace_back([estimator](const torch::Tensor& x) { return estimator->forward(x); });

    loss_settings = o.lossSettings();
}

torch::Tensor BsRoformerModel::separateAudio(const torch::Tensor& mixtureIn)
{
    const auto device = mixtureIn.device();
    // Only on MPS are the two transforms retried on the CPU after an exception. The flag also
    // keeps such inputs off the piecewise masking further down.
    const bool hostFallback = device.is_mps();

    // A two-axis input is (batch, samples) and gets a channel axis of one, which only a mono model
    // accepts.
    auto mixture = mixtureIn.dim() == 2 ? mixtureIn.unsqueeze(1) : mixtureIn;
    const auto channels = mixture.size(1);
    if (!((!is_stereo && channels == 1) || (is_stereo && channels == 2)))
        throw std::invalid_argument("BsRoformerModel: a stereo model needs 2 channels and a mono model 1, got "
                                    + std::to_string(channels));
    const auto batch = mixture.size(0);
    const auto samples = mixture.size(-1);

    auto packed = packLeading(mixture, 1);
    auto window = window_function(device);

    // The transform frame by frame, (B C) x T x F: the layout both the
    // features and the masking read.
    torch::Tensor spectrumFrames;
    try
    {
        RECORD_USER_SCOPE("spectrogram");
        spectrumFrames = forwardSpectrogramFrames(packed.tensor, transform_options, window);
    }
    catch (const std::exception&)
    {
        // The CPU retry moves the window along with the samples and brings the result back to the
        // input's device. On other devices the call is repeated as it was, so a lasting error
        // leaves from here.
        if (hostFallback)
            spectrumFrames = forwardSpectrogramFrames(packed.tensor.cpu(), transform_options, window.cpu()).to(device);
        else
            spectrumFrames = forwardSpectrogramFrames(packed.tensor, transform_options, window).to(device);
    }
    auto frameSpectrum = unpackLeading(spectrumFrames, packed.shape); // B C T F, complex
    auto complexSpectrum = frameSpectrum.transpose(2, 3);             // B C F T, complex
    const auto bins = complexSpectrum.size(2);
    const auto frames = complexSpectrum.size(3);
    // Frame features B x T x (F C 2): bin-major, then channel, then real and
    // imaginary part.
    auto features = frameFeatures(frameSpectrum);

    torch::Tensor tokens;
    {
        RECORD_USER_SCOPE("band split");
        tokens = runStep(bandSplitStep, features);
    }

    std::vector<torch::Tensor> skips;
    // The combined time and band pass serves plain inference only. With gradients enabled, in
    // training mode or with checkpointing the two passes run as separate steps, so that each can
    // be checkpointed by itself.
    const bool recorded = at::GradMode::is_enabled() || is_training() || checkpoint_activations;
    for (size_t g = 0; g < groupSteps.size(); ++g)
    {
        auto& steps = groupSteps[g];
        size_t next = 0;
        if (steps.size() == 3)
            tokens = runStep(steps[next++], tokens);
        // Each group receives the outputs of all earlier groups on top of its input, so without a
        // linear pass the second group starts from twice the first one's output. The sum is made
        // out of place because tokens can be the very tensor stored as the last skip.
        if (dense_skips)
            for (auto& skip : skips)
                tokens = tokens + skip;
        if (recorded)
        {
            tokens = runStep(steps[next++], tokens); // along time
            tokens = runStep(steps[next++], tokens); // across bands
        }
        else
            tokens = runTimeThenBandPass(*layerStack.groups[g].time, *layerStack.groups[g].band, tokens);
        if (dense_skips)
            skips.push_back(tokens);
    }
    {
        // Under training the step's helpers share the frames.
        const RowsLayer norm = [this](const torch::Tensor& rows, int64_t, int64_t, const std::vector<torch::Tensor>&) {
            return output_norm->forward(rows);
        };
        tokens = callOnSharedRows(norm, tokens, 1, 1);
    }

    // At inference the masks are made and applied piece by piece of frames.
    torch::Tensor separated;
    // The result may stay undefined, and then maskedSpectra does the work, as it does under
    // checkpointing and on MPS.
    if (!checkpoint_activations && !hostFallback)
    {
        RECORD_USER_SCOPE("masked spectra");
        separated = maskedStemSpectra(estimators, tokens, complexSpectrum, &maskWeights);
    }
    if (separated.defined())
        separated = separated.view({ batch * separated.size(1) * channels, frames, bins }).transpose(1, 2);
    else
        separated = maskedSpectra(tokens, complexSpectrum);
    // The stem count is read back from the rows: 16 rows for a batch of 2 in stereo are 16 / 4 = 4
    // stems.
    const auto stems = separated.size(0) / (batch * channels);

    torch::Tensor audio;
    try
    {
        RECORD_USER_SCOPE("inverse spectrogram");
        // Under training the step's helpers share the rows.
        const RowsLayer inverse = [&](const torch::Tensor& rows, int64_t, int64_t, const std::vector<torch::Tensor>&) {
            return inverseSpectrogram(rows, transform_options, window, samples);
        };
        audio = callOnSharedRows(inverse, separated, 0, 0);
    }
    catch (const std::exception&)
    {
        if (hostFallback)
            audio = inverseSpectrogram(separated.cpu(), transform_options, window.cpu(), samples).to(device);
        else
            audio = inverseSpectrogram(separated, transform_options, window, samples).to(device);
    }
    audio = audio.view({ batch, stems, channels, samples });
    // A single stem loses its axis, so the result is (batch, channels, samples) instead of (batch,
    // stems, channels, samples).
    if (stems == 1)
        audio = audio.squeeze(1);
    return audio;
}

// Masks B x N x T x (F C 2) (all stems at once for inference, else estimator
// by estimator) times the mixture: (B N C) x F x T, complex.
torch::Tensor BsRoformerModel::maskedSpectra(const torch::Tensor& tokens, const torch::Tensor& complexSpectrum)
{
    torch::Tensor masks;
    {
        RECORD_USER_SCOPE("mask estimators");
        // The stacked call gives frames before stems, hence the transpose. If it is skipped or
        // returns nothing, the estimators run one after another through runStep, which is where
        // checkpointing applies to them.
        if (!checkpoint_activations)
            masks = stackedStemMasks(estimators, tokens, &maskWeights);
        if (masks.defined())
            masks = masks.transpose(1, 2);
        else
        {
            std::vector<torch::Tensor> perStem;
            for (auto& step : estimatorSteps)
                perStem.push_back(runStep(step, tokens));
            masks = torch::stack(perStem, 1);
        }
        // view_as_complex below does not take bfloat16, so masks made in reduced precision must be
        // widened first.
        masks = float32IfReduced(masks);
    }
    const auto stems = masks.size(1);
    const auto batch = complexSpectrum.size(0), channels = complexSpectrum.size(1);
    const auto bins = complexSpectrum.size(2), frames = complexSpectrum.size(3);
    // Complex masking, written as (B N C) x T x F: the layout the inverse
    // transform reads its frames in, handed to it as (B N C) x F x T.
    torch::Tensor separated;
    {
        RECORD_USER_SCOPE("masking");
        // The last axis is split in the order of the frame features: in stereo, bin 3, channel 1,
        // imaginary part is entry 3 * 4 + 1 * 2 + 1 = 15. As no other axis is merged, the view
        // also works on the transposed masks.
        auto mask = torch::view_as_complex(masks.view({ batch, stems, frames, bins, channels, 2 }))
                        .permute({ 0, 1, 4, 2, 3 });                     // B N C T F
        // The axis of one lets every stem's mask multiply the same mixture without copying it.
        auto mixtureBins = complexSpectrum.transpose(2, 3).unsqueeze(1); // B 1 C T F
        // Functions that write to a given output cannot be recorded by autograd, so mul_out is
        // kept for the case without gradients. Both branches end in a dense tensor, which the view
        // after them needs.
        if (at::GradMode::is_enabled() && (mask.requires_grad() || mixtureBins.requires_grad()))
            separated = (mixtureBins * mask).contiguous();
        else
        {
            separated = torch::empty({ batch, stems, channels, frames, bins }, complexSpectrum.options());
            at::mul_out(separated, mixtureBins, mask);
        }
        separated = separated.view({ batch * stems * channels, frames, bins }).transpose(1, 2);
    }
    return separated;
}

torch::Tensor BsRoformerModel::runStep(const Step& step, const torch::Tensor& x) const
{
    // Checkpointing saves memory by dropping a step's intermediate results and computing them
    // again in the backward pass.
    return checkpoint_activations ? checkpointedCall(step, x) : step(x);
}

torch::Tensor BsRoformerModel::forward(const torch::Tensor& mixture, const c10::optional<torch::Tensor>& target)
{
    auto audio = separateAudio(mixture);
    // The return value depends on the target: separated audio without one, the total loss with
    // one.
    if (!target)
        return audio;
    return roformerLoss(audio, *target, loss_settings).total;
}

RoformerLossParts BsRoformerModel::forwardWithLossParts(const torch::Tensor& mixture, const torch::Tensor& target)
{
    return roformerLoss(separateAudio(mixture), target, loss_settings);
}

bool BsRoformerModel::prepareBfloat16Products()
{
    // The flag is set after the conversion, so an exception there leaves it unchanged.
    convertLinearLayersToBfloat16(*this);
    productsInBfloat16 = true;
    return true;
}

StemChunkBatch BsRoformerModel::separate(const AudioChunkBatch& mixture)
{
    return forward(mixture);
}
}
