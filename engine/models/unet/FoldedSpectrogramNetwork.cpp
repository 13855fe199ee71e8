/*
 * Turns audio chunks into separated stems by way of a folded spectrogram. The constructor reads
 * and checks the options, estimates the cost and creates the front end, but no layers;
 * registerEntryConv and registerOutputHead must both have run before forward. In forward the
 * spectrogram is folded into sub-bands, passed through the entry convolution and the core, and the
 * core's result gates the entry features before the head, the unfolding and the inverse transform.
 */
#include "models/unet/FoldedSpectrogramNetwork.h"

#include <stdexcept>

#include "models/common/SubbandFolding.h"
#include "models/unet/LayerFactories.h"
#include "models/unet/UnetBlocks.h"

namespace pexora
{
std::string configurationError(const std::string& network, const std::string& what)
{
    return network + ": " + what;
}

FoldedSpectrogramNetwork::FoldedSpectrogramNetwork(const SeparationConfig& config, std::string networkName_,
                                                   bool deviceFallback)
    : configuration(config), networkName(std::move(networkName_)),
      model(config.section(config_keys::model), networkName), budget(networkName)
{
    // The audio section is read and finished within this constructor, while the model reader is a
    // member and stays open until finishOptions, so further model options can be read in between.
    ModelOptionReader audio(config.section(config_keys::audio), networkName + " (audio section)");
    std::string activationKind;
    model.require("activation_kind", activationKind);
    activation = get_act(activationKind);
    stem_count = static_cast<int64_t>(prefer_target_instrument(config).size());
    model.require("subband_count", subband_count);
    audio.require("channel_count", audio_channel_count);
    model.require("channel_count", width);
    audio.require("kept_bins", kept_bins);
    const auto frontEndOptions = readStftFrontEndOptions(audio);
    audio.accept(config_keys::chunkSize);
    audio.finish();

    // The order of the checks matters: fft_size is bounded before it limits hop_size and
    // kept_bins, and kept_bins before it limits subband_count. An fft_size of 4096 allows at most
    // 2049 kept bins. The lower bounds of 1 also keep the remainders and the division below from
    // dividing by zero.
    budget.within("audio.channel_count", audio_channel_count, 1, 64);
    budget.within("audio.fft_size", frontEndOptions.fft_size, 2, StftFrontEnd::maxFftSize);
    budget.within("audio.hop_size", frontEndOptions.hop_size, 1, frontEndOptions.fft_size);
    budget.within("audio.kept_bins", kept_bins, 1, frontEndOptions.fft_size / 2 + 1);
    budget.within("subband_count", subband_count, 1, kept_bins);
    budget.within("channel_count", width, 1, 1 << 14);
    budget.within("stems", stem_count, 1, 64);
    // Folding needs sub-bands of equal height: 1024 bins in 4 sub-bands give 256 rows each,
    // whereas 1025 bins are refused.
    if (kept_bins % subband_count != 0)
        throw std::invalid_argument(configurationError(
            networkName, "kept_bins " + std::to_string(kept_bins) + " is not a whole number of subband_count "
                             + std::to_string(subband_count) + " sub-bands"));
    const auto chunk = config.chunkSize();
    budget.within("audio.chunk_size", chunk, 1, int64_t(1) << 40);
    if (chunk % frontEndOptions.hop_size != 0)
        throw std::invalid_argument(configurationError(
            networkName, "chunk_size " + std::to_string(chunk) + " is not a whole number of hop_size "
                             + std::to_string(frontEndOptions.hop_size)
                             + " hops: the separated chunks would come back short"));
    // A chunk of 261120 samples with a hop of 1024 has 255 hops and therefore 256 frames.
    chunk_frames = 1 + chunk / frontEndOptions.hop_size;
    // The spectrogram, the entry features and the head's output, per chunk.
    const auto D = foldedChannels();
    // Sums the weights of three convolutions with one weight per channel pair: D x width at the
    // entry, (width + D) x width and width x stem_count x D in the head. Biases and the core are
    // not counted.
    budget.parameters("channel_count", ConfigurationBudget::times(width, 2 * D + width + stem_count * D));
    const auto cells = ConfigurationBudget::times(chunk_frames, bandRows());
    budget.activations("audio.hop_size",
                       ConfigurationBudget::times(cells, ConfigurationBudget::plus(2 * width, D * (2 + stem_count))));
    // Both kinds are held by the same front_end pointer, so forward is the same for either.
    if (deviceFallback)
        front_end = std::make_unique<StftFrontEndWithFallback>(frontEndOptions);
    else
        front_end = std::make_unique<StftFrontEnd>(frontEndOptions);
}

void FoldedSpectrogramNetwork::registerEntryConv()
{
    // The input width must equal the channel count that cac2cws produces, since forward feeds its
    // result straight in.
    entry_conv = register_module("entry_conv", unetConv(foldedChannels(), width, 1, 0));
}

void FoldedSpectrogramNetwork::registerOutputHead()
{
    output_head = register_module("output_head", std::make_shared<LayerSequence>());
    // The input is width + D channels wide because forward joins the folded mixture to the gated
    // features.
    output_head->appendHolder(unetConv(width + foldedChannels(), width, 1, 0));
    output_head->appendAny(activation);
    output_head->appendHolder(unetConv(width, stem_count * foldedChannels(), 1, 0));
}

void FoldedSpectrogramNetwork::finishOptions()
{
    // Call this after the last model option has been read.
    model.finish();
}

torch::Tensor FoldedSpectrogramNetwork::cac2cws(const torch::Tensor& x) const
{
    // The qualifier is required: inside the class the plain name finds this one-argument member
    // and hides the free function. The same holds for cws2cac.
    return pexora::cac2cws(x, subband_count);
}

torch::Tensor FoldedSpectrogramNetwork::cws2cac(const torch::Tensor& x) const
{
    return pexora::cws2cac(x, subband_count);
}

torch::Tensor FoldedSpectrogramNetwork::forward(const torch::Tensor& audio)
{
    // The number of axes is checked first, because the channel check that follows reads axis 1.
    TORCH_CHECK(audio.dim() == 3, networkName, ": expected audio chunks (batch, channels, samples), got ",
                audio.sizes());
    if (audio.size(1) != audio_channel_count)
        throw std::invalid_argument(networkName + ": the batch has " + std::to_string(audio.size(1))
                                    + " audio channels but the configuration's audio channel_count is "
                                    + std::to_string(audio_channel_count));
    auto mix = cac2cws((*front_end)(audio));
    auto first = entry_conv(mix);
    // The core sees the last two axes swapped; swapping them back lets its result multiply the
    // entry features element by element.
    auto gate = core(first.transpose(-1, -2)).transpose(-1, -2);
    // The folded mixture goes in beside the gated features, so the head still sees the input where
    // the gate is near zero.
    auto x = output_head->forward(torch::cat({ mix, gate * first }, 1));
    x = cws2cac(x);
    // Splits the channel axis by stem after unfolding: 16 channels with 4 stems become 4 stems of
    // 4 channels. A single stem gets no stem axis, so the inverse transform receives four axes
    // instead of five.
    if (stem_count > 1)
        x = x.reshape({ x.size(0), stem_count, -1, x.size(2), x.size(3) });
    return front_end->inverse(x);
}
}
