#include "models/roformer/RoformerSharedOptions.h"

namespace pexora
{
void RoformerSharedOptions::readStackOptions(ModelOptionReader& r)
{
    r.require("width", width);
    r.require("group_count", group_count);
    r.read("is_stereo", is_stereo);
    r.read("stem_count", stem_count);
    r.read("time_depth", time_depth);
    r.read("band_depth", band_depth);
    r.read("linear_depth", linear_depth);
}

void RoformerSharedOptions::readAttentionOptions(ModelOptionReader& r)
{
    r.read("head_width", head_width);
    r.read("head_count", head_count);
    r.read("attention_dropout", attention_dropout);
    r.read("feedforward_dropout", feedforward_dropout);
    r.read("use_flash", use_flash);
    r.accept("ignored_option");
}

void RoformerSharedOptions::readTransformAndLossOptions(ModelOptionReader& r)
{
    r.read("fft_size", fft_size);
    r.read("hop_size", hop_size);
    r.read("window_length", window_length);
    r.read("normalize_transform", normalize_transform);
    r.readWindow("window_function", window_function, true);
    r.read("mask_depth", mask_depth);
    r.read("resolution_loss_weight", resolution_loss_weight);
    r.read("loss_window_sizes", loss_window_sizes);
    r.read("loss_hop_size", loss_hop_size);
    r.read("loss_normalize_transform", loss_normalize_transform);
    std::optional<std::string> lossWindow = loss_window_function;
    r.readWindow("loss_window_function", lossWindow, false);
    loss_window_function = *lossWindow;
}

void RoformerSharedOptions::readMaskAndTrainingOptions(ModelOptionReader& r)
{
    r.read("mask_expansion", mask_expansion);
    r.read("checkpoint_activations", checkpoint_activations);
    r.read("dense_skips", dense_skips);
}

SpectrogramOptions RoformerSharedOptions::transformOptions() const
{
    return { fft_size, hop_size, window_length, normalize_transform };
}

std::function<torch::Tensor(torch::Device)> RoformerSharedOptions::boundWindowFunction() const
{
    const auto windowMaker = window_function ? *windowFunctionByName(*window_function) : hannWindowFunction();
    const auto windowLength = window_length;
    return [windowMaker, windowLength](torch::Device device) { return windowMaker(windowLength, device); };
}

TransformerStackOptions RoformerSharedOptions::stackOptions(bool finalNorm) const
{
    TransformerStackOptions stack;
    stack.width = width;
    stack.head_count = head_count;
    stack.head_width = head_width;
    stack.attention_dropout = attention_dropout;
    stack.feedforward_dropout = feedforward_dropout;
    stack.use_flash = use_flash;
    stack.final_norm = finalNorm;
    return stack;
}

RoformerLossSettings RoformerSharedOptions::lossSettings() const
{
    RoformerLossSettings settings;
    settings.stem_count = stem_count;
    settings.resolution_loss_weight = resolution_loss_weight;
    settings.loss_window_sizes = loss_window_sizes;
    settings.loss_fft_size = fft_size;
    settings.loss_window_function = *windowFunctionByName(loss_window_function);
    settings.loss_hop_size = loss_hop_size;
    settings.loss_normalize_transform = loss_normalize_transform;
    return settings;
}
}
