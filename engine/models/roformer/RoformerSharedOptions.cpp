/*
 * Reads the options shared by the RoFormer networks, checks them and translates them for the parts
 * that use them. The read functions fill the fields from the model section in the order the
 * network calls them. checkRanges bounds single values, checkSizes estimates the parameters and
 * checkChunk the activations of one chunk, with products that depend on the ranges having been
 * checked. The last functions derive the settings of the spectrogram, the stacks and the loss from
 * the same fields.
 */
#include "models/roformer/RoformerSharedOptions.h"

namespace pexora
{
void RoformerSharedOptions::readStackOptions(ModelOptionReader& r)
{
    // These two default to 0, which gives no usable network, so the configuration has to name
    // them.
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
    // The name is accepted, but no field takes its value.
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
    // readWindow works on an optional, so the name passes through one that starts out with the
    // current default. The dereference below relies on a value still being there.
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

void RoformerSharedOptions::checkRanges(ConfigurationBudget& budget) const
{
    budget.within("width", width, 1, 1 << 14);
    budget.within("group_count", group_count, 0, 256);
    budget.within("stem_count", stem_count, 1, 64);
    budget.within("time_depth", time_depth, 0, 256);
    budget.within("band_depth", band_depth, 0, 256);
    budget.within("linear_depth", linear_depth, 0, 256);
    budget.within("head_width", head_width, 1, 1 << 12);
    budget.within("head_count", head_count, 1, 1 << 10);
    budget.within("fft_size", fft_size, 2, maxFftSize);
    // fft_size is the upper limit for the hop and the window, which is why its own range is
    // checked first.
    budget.within("hop_size", hop_size, 1, fft_size);
    budget.within("window_length", window_length, 1, fft_size);
    budget.within("mask_depth", mask_depth, 1, 64);
    budget.within("mask_expansion", mask_expansion, 1, 64);
    budget.within("loss_hop_size", loss_hop_size, 1, maxFftSize);
    for (const auto size : loss_window_sizes)
        budget.within("loss_window_sizes", size, 2, maxFftSize);
}

void RoformerSharedOptions::checkSizes(ConfigurationBudget& budget, int64_t bandCount, int64_t bandInputTotal) const
{
    using B = ConfigurationBudget;
    // With the ranges kept, plain products such as 5 * width below stay far from overflow.
    checkRanges(budget);
    // Attention (query, key, value, gate, output) and a four-fold feed-forward
    // per layer, in every group.
    const auto inner = B::times(head_width, head_count);
    // A width of 384 with 8 heads of 64 gives 5 * 384 * 512 + 8 * 384 * 384 = 2162688 parameters
    // per layer.
    const auto layer = B::plus(B::times(5 * width, inner), B::times(8 * width, width));
    const auto layers = B::times(group_count, time_depth + band_depth + linear_depth);
    // The total includes the linear stacks, but the option named is the larger of the time and
    // band depths, time_depth when they are equal.
    budget.parameters(time_depth >= band_depth ? "time_depth" : "band_depth", B::times(layers, layer));
    budget.parameters("width", B::times(2 * width, bandInputTotal));
    // Per stem and band: an MLP of mask_depth layers, then the gated output.
    const auto hidden = B::times(width, mask_expansion);
    // 60 bands, a mask_depth of 2 and a hidden size of 1536 at width 384 give 120 * 1536 * 1920 =
    // 353894400 per stem.
    const auto perceptron = B::times(B::times(bandCount, mask_depth), B::times(hidden, width + hidden));
    const auto outputs = B::times(4 * hidden, bandInputTotal);
    budget.parameters("stem_count", B::times(stem_count, B::plus(perceptron, outputs)));
}

void RoformerSharedOptions::checkChunk(ConfigurationBudget& budget, int64_t bandCount, int64_t samples) const
{
    using B = ConfigurationBudget;
    // The division rounds down: 441000 samples at a hop of 512 make 1 + 861 = 862 frames.
    const auto frames = 1 + samples / hop_size;
    // The spectrogram and every stem's mask, the band tokens through the
    // stack, and the attention scores of one block of frames.
    const auto spectra = B::times(B::times(frames, binCount()), 2 * channelCount() * (2 + 2 * stem_count));
    // For 862 frames, 60 bands, a width of 384 and a mask_expansion of 4 this is 51720 * 384 * 24
    // = 476651520.
    const auto tokens = B::times(B::times(frames, bandCount), B::times(width, 8 + 4 * mask_expansion));
    // Up to 1024 frames the scores grow with the square of the frame count; beyond that one side
    // stays at 1024, so 5000 frames count as 5000 x 1024.
    const auto scores = B::times(B::times(bandCount, head_count), B::times(frames, std::min<int64_t>(frames, 1024)));
    // The sum is charged to hop_size, since a larger hop leaves fewer frames in all three terms.
    budget.activations("hop_size", B::plus(B::plus(spectra, tokens), scores));
}

SpectrogramOptions RoformerSharedOptions::transformOptions() const
{
    return { fft_size, hop_size, window_length, normalize_transform };
}

std::function<torch::Tensor(torch::Device)> RoformerSharedOptions::boundWindowFunction() const
{
    // The name has to be one windowFunctionByName knows, as its result is dereferenced directly.
    const auto windowMaker = window_function ? *windowFunctionByName(*window_function) : hannWindowFunction();
    const auto windowLength = window_length;
    // The lambda holds copies of the maker and the length, not a pointer to these options, so it
    // may outlive them.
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
    // The loss has no transform size option of its own and takes the network's; lossTransform
    // raises it for longer windows.
    settings.loss_fft_size = fft_size;
    settings.loss_window_function = *windowFunctionByName(loss_window_function);
    settings.loss_hop_size = loss_hop_size;
    settings.loss_normalize_transform = loss_normalize_transform;
    return settings;
}
}
