/*
 * Builds and runs an encoder/decoder network with skip connections over spectrogram features. The
 * constructor first walks the scales, checking each against the chunk's frames, the rows per
 * sub-band and the budget, and records its channels and rows; the modules are then built from
 * those two lists. At run time each encoder's output is pushed on a stack before downsampling, and
 * each decoder pops the latest one, so decoders are created from the deepest scale upward.
 */
#include "models/unet/TfcTdfNetwork.h"

#include <stdexcept>

namespace pexora
{
// Block and downsampling stay separate members because core needs the block's output as a skip
// before it is shrunk.
EncoderStage::EncoderStage(std::shared_ptr<TfcTdfBlock> block, std::shared_ptr<DownsampleBlock> down)
{
    stage_block = register_module("stage_block", std::move(block));
    downsample = register_module("downsample", std::move(down));
}

DecoderStage::DecoderStage(std::shared_ptr<UpsampleBlock> up, std::shared_ptr<TfcTdfBlock> block)
{
    upsample = register_module("upsample", std::move(up));
    stage_block = register_module("stage_block", std::move(block));
}

TfcTdfNetwork::TfcTdfNetwork(const SeparationConfig& config)
    : FoldedSpectrogramNetwork(config, "TfcTdfNetwork", /*deviceFallback=*/true)
{
    std::string normKind;
    model.require("normalization_kind", normKind);
    const auto norm = get_norm(normKind);
    int64_t n = 0, depth = 0, step = 0, reduction = 0;
    std::vector<int64_t> factors;
    model.require("scale_count", n);
    model.require("scale_factors", factors);
    model.require("block_depth", depth);
    model.require("channel_step", step);
    model.require("tdf_reduction", reduction);
    finishOptions();

    auto refuse = [this](const std::string& what) {
        throw std::invalid_argument(configurationError(networkName, what));
    };
    // The count is checked before the two entries are indexed below.
    if (factors.size() != 2)
        refuse("scale_factors must be two positive integers [time, frequency]");
    budget.within("scale_factors", factors[0], 1, 64);
    budget.within("scale_factors", factors[1], 1, 64);
    budget.within("scale_count", n, 0, 64);
    budget.within("block_depth", depth, 1, 256);
    // A zero or negative step is accepted here; the loop refuses it if a scale's channel count
    // falls below 1.
    budget.within("channel_step", step, -(1 << 14), 1 << 14);
    const ScalePair scale { factors[0], factors[1] };
    const auto f0 = bandRows();
    // Each scale divides the frames and rows once more: their running
    // products stay at most the frames and rows they must divide.
    int64_t timeScale = 1, rowScale = 1;
    // Runs n + 1 times, since the middle block works at scale n. With 256 rows, a frequency factor
    // of 2, 32 channels, a step of 32 and n = 3, the rows are 256, 128, 64, 32 and the channels
    // 32, 64, 96, 128.
    for (int64_t i = 0; i <= n; ++i)
    {
        if (f0 % rowScale != 0)
            refuse("the " + std::to_string(f0) + " rows per sub-band (kept_bins / subband_count) are not divisible by "
                   + std::to_string(scale.second) + "^" + std::to_string(i) + ": the decoder could not meet its skips");
        if (chunk_frames % timeScale != 0)
            refuse("the " + std::to_string(chunk_frames)
                   + " frames of a chunk (1 + chunk_size / hop_size) are not divisible by "
                   + std::to_string(scale.first) + "^" + std::to_string(i) + ": the decoder could not meet its skips");
        scaleChannels.push_back(width + i * step);
        scaleWidths.push_back(f0 / rowScale);
        if (scaleChannels.back() < 1 || scaleChannels.back() > (1 << 14))
            refuse("channel_count + " + std::to_string(i) + " x channel_step must lie between 1 and 16384");
        const auto c = scaleChannels.back();
        const auto w = scaleWidths.back();
        // Must come before the division by reduction below, and can be done only once the row
        // count of scale 0 is known.
        if (i == 0)
            budget.within("tdf_reduction", reduction, 1, w);
        // Deeper scales have fewer rows, so a reduction that suits scale 0 can still fail here:
        // 256 rows halved five times leave 8, and 8 / 16 is 0.
        if (w / reduction < 1)
            refuse("scale_count " + std::to_string(n) + ": scale " + std::to_string(i) + " has " + std::to_string(w)
                   + " rows: tdf_reduction " + std::to_string(reduction) + " leaves no hidden features");
        // An encoder and a decoder block per scale (the middle one counted
        // twice): two 3x3 convolutions, a 1x1 shortcut and the
        // width-wise path per unit, and the scale step.
        const auto unit = ConfigurationBudget::plus(ConfigurationBudget::times(c, 2 * c * 9 + 9 * c + 3 * c),
                                                    ConfigurationBudget::times(2 * w, w / reduction));
        budget.parameters("block_depth", ConfigurationBudget::times(2 * depth, unit));
        budget.parameters("channel_count", ConfigurationBudget::times(ConfigurationBudget::times(c, c + step),
                                                                      2 * factors[0] * factors[1]));
        // Counts frames x rows x 2c, the size of the map a decoder block receives once the skip is
        // joined on.
        budget.activations("scale_count",
                           ConfigurationBudget::times(ConfigurationBudget::times(chunk_frames / timeScale, w), 2 * c));
        // No step follows the deepest scale, so the products are not advanced past it.
        if (i < n)
        {
            timeScale *= scale.first;
            rowScale *= scale.second;
            // Stopping as soon as a product passes its limit also keeps it from overflowing, since
            // the next factor is at most 64.
            if (timeScale > chunk_frames || rowScale > f0)
                refuse("scale_count " + std::to_string(n) + " with scale_factors [" + std::to_string(scale.first) + ", "
                       + std::to_string(scale.second) + "] shrinks a chunk's " + std::to_string(chunk_frames)
                       + " frames and " + std::to_string(f0) + " rows below one: the decoder could not meet its skips");
        }
    }

    registerEntryConv();
    encoder_stages = register_module("encoder_stages", torch::nn::ModuleList());
    // With n = 0 neither this loop nor the decoder loop runs, and core is the middle block alone.
    for (int64_t i = 0; i < n; ++i)
    {
        const auto c = scaleChannels[i];
        encoders.push_back(std::make_shared<EncoderStage>(
            std::make_shared<TfcTdfBlock>(c, c, depth, scaleWidths[i], reduction, norm, activation),
            std::make_shared<DownsampleBlock>(c, scaleChannels[i + 1], scale, norm, activation)));
        encoder_stages->push_back(encoders.back());
    }
    middle_block =
        register_module("middle_block", std::make_shared<TfcTdfBlock>(scaleChannels[n], scaleChannels[n], depth,
                                                                      scaleWidths[n], reduction, norm, activation));
    decoder_stages = register_module("decoder_stages", torch::nn::ModuleList());
    for (int64_t j = 0; j < n; ++j)
    {
        // Decoder 0 belongs to scale n - 1 and the last decoder to scale 0, the reverse of the
        // encoders.
        const auto i = n - j - 1;
        const auto c = scaleChannels[i];
        const auto w = scaleWidths[i];
        decoders.push_back(std::make_shared<DecoderStage>(
            std::make_shared<UpsampleBlock>(scaleChannels[i + 1], c, scale, norm, activation),
            std::make_shared<TfcTdfBlock>(2 * c, c, depth, w, reduction, norm, activation)));
        decoder_stages->push_back(decoders.back());
    }
    registerOutputHead();
}

// Frames and rows shrink by the scale factors on the way down and must grow back to exactly the
// same sizes on the way up. The divisibility checks in the constructor exist for this: 10 rows
// halved twice would go 10, 5, 2 and could not return to 5.
torch::Tensor TfcTdfNetwork::core(const torch::Tensor& features)
{
    auto x = features;
    std::vector<torch::Tensor> skips;
    for (auto& stage : encoders)
    {
        x = stage->stage_block->forward(x);
        skips.push_back(x);
        x = stage->downsample->forward(x);
    }
    x = middle_block->forward(x);
    for (auto& stage : decoders)
    {
        x = stage->upsample->forward(x);
        // Joined along the channel axis with the upsampled map first; the trained block weights
        // depend on that order.
        x = torch::cat({ x, skips.back() }, 1);
        skips.pop_back();
        x = stage->stage_block->forward(x);
    }
    return x;
}
}
