#include "models/unet/TfcTdfNetwork.h"

#include <stdexcept>

namespace pexora
{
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

namespace
{
int64_t power(int64_t base, int64_t exponent)
{
    int64_t p = 1;
    for (int64_t i = 0; i < exponent; ++i)
        p *= base;
    return p;
}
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
    if (factors.size() != 2 || factors[0] < 1 || factors[1] < 1)
        refuse("scale_factors must be two positive integers [time, frequency]");
    if (n < 0 || depth < 0 || reduction < 1)
        refuse("scale_count and block_depth must not be negative, tdf_reduction must be at least 1");
    const ScalePair scale { factors[0], factors[1] };
    const auto f0 = bandRows();
    if (f0 % power(scale.second, n) != 0)
        refuse("the " + std::to_string(f0) + " rows per sub-band (kept_bins / subband_count) are not divisible by "
               + std::to_string(scale.second) + "^" + std::to_string(n) + ": the decoder could not meet its skips");
    if (chunk_frames % power(scale.first, n) != 0)
        refuse("the " + std::to_string(chunk_frames)
               + " frames of a chunk (1 + chunk_size / hop_size) are not divisible by " + std::to_string(scale.first)
               + "^" + std::to_string(n) + ": the decoder could not meet its skips");
    for (int64_t i = 0; i <= n; ++i)
    {
        scaleChannels.push_back(width + i * step);
        scaleWidths.push_back(f0 / power(scale.second, i));
        if (scaleChannels.back() < 1)
            refuse("channel_count + " + std::to_string(i) + " x channel_step leaves no channels");
    }

    registerEntryConv();
    encoder_stages = register_module("encoder_stages", torch::nn::ModuleList());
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
        const auto i = n - j - 1;
        const auto c = scaleChannels[i];
        const auto w = scaleWidths[n] * power(scale.second, j + 1);
        decoders.push_back(std::make_shared<DecoderStage>(
            std::make_shared<UpsampleBlock>(scaleChannels[i + 1], c, scale, norm, activation),
            std::make_shared<TfcTdfBlock>(2 * c, c, depth, w, reduction, norm, activation)));
        decoder_stages->push_back(decoders.back());
    }
    registerOutputHead();
}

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
        x = torch::cat({ x, skips.back() }, 1);
        skips.pop_back();
        x = stage->stage_block->forward(x);
    }
    return x;
}
}
