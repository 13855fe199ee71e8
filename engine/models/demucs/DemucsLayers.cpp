/*
 * Builds and runs the strided levels of the Demucs encoder and decoder stacks. An encoder layer
 * shrinks frequency rows or time steps with a strided convolution, and a decoder layer widens them
 * again with a transposed one; both take their padding or cut from stridePadding, so the sizes
 * line up. Residual blocks run over time inside either layer, with frequency rows folded into the
 * batch. Constructors check the options and create just the modules these ask for, and the forward
 * code then goes by the options and by which modules exist.
 */
#include "models/demucs/DemucsLayers.h"

#include "models/common/ShapeText.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace pexora
{
namespace
{
// The group count is checked only for staged layers, because the others build no normalisation.
// This has to run before groupNorm, which divides by that count.
void checkLayerOptions(const char* owner, int64_t in_width, int64_t out_width, const DemucsLayerOptions& o)
{
    const std::string who = owner;
    if (in_width < 1 || out_width < 1)
        throw std::invalid_argument(who + ": widths must be positive, got " + std::to_string(in_width) + " and "
                                    + std::to_string(out_width));
    if (o.level_stride < 1 || o.level_kernel_size < 1)
        throw std::invalid_argument(who + ": kernel size and stride must be positive");
    if (o.staged && o.layer_option_value < 1)
        throw std::invalid_argument(who + ": the normalisation's group count must be positive");
}

torch::nn::GroupNorm groupNorm(const char* owner, int64_t groups, int64_t channels)
{
    // Groups must be equal in size: 48 channels split into 4 groups of 12, while 50 leave a
    // remainder of 2 and are refused.
    if (channels % groups != 0)
        throw std::invalid_argument(std::string(owner) + ": " + std::to_string(channels)
                                    + " channels do not split into " + std::to_string(groups)
                                    + " normalisation groups");
    return torch::nn::GroupNorm(torch::nn::GroupNormOptions(groups, channels));
}

// Front and back padding that makes a strided kernel give length / stride
// outputs (negative: that much is cut, for kernels shorter than the stride).
std::pair<int64_t, int64_t> stridePadding(int64_t kernel, int64_t stride)
{
    const auto total = kernel - stride;
    // An odd total puts the extra step at the back: kernel 7 and stride 4 give 1 and 2. A negative
    // total puts the larger cut in front: kernel 1 and stride 4 give -2 and -1. The two parts add
    // up to kernel - stride in both cases.
    const auto before = total >= 0 ? total / 2 : -((-total + 1) / 2);
    return { before, total - before };
}

// `count` steps of `axis` from `start`, zeros where that reaches outside.
torch::Tensor window(const torch::Tensor& t, int64_t axis, int64_t start, int64_t count)
{
    const auto size = t.size(axis);
    // With 9 steps, start -2 and count 12, two zeros go in front and one at the back, which gives
    // exactly 12 steps. A window inside the tensor needs no padding.
    const auto front = std::max<int64_t>(0, -start);
    const auto back = std::max<int64_t>(0, start + count - size);
    auto out = t;
    if (front > 0 || back > 0)
    {
        // constant_pad_nd lists pads from the last axis backwards, so the final pair belongs to
        // `axis` and the axes after it keep zero padding.
        std::vector<int64_t> pads(2 * static_cast<size_t>(t.dim() - axis), 0);
        pads[pads.size() - 2] = front;
        pads[pads.size() - 1] = back;
        out = torch::constant_pad_nd(t, pads);
    }
    return out.narrow(axis, start + front, count);
}

// Runs a (B, C, T) function on (B, C, F, T) features row by row.
template <typename F>
torch::Tensor perRow(const torch::Tensor& x, F&& f)
{
    if (x.dim() == 3)
        return f(x);
    const auto B = x.size(0), C = x.size(1), R = x.size(2), T = x.size(3);
    // Rows move next to the batch axis before the reshape, so each row becomes a batch item and a
    // GroupNorm inside f takes its statistics per row. f must keep C and T, or the reshape back
    // fails.
    auto rows = x.permute({ 0, 2, 1, 3 }).reshape({ B * R, C, T });
    rows = f(rows);
    return rows.reshape({ B, R, C, T }).permute({ 0, 2, 1, 3 });
}

torch::Tensor activation(const torch::Tensor& x, bool gelu)
{
    return gelu ? torch::gelu(x) : torch::relu(x);
}
}

LayerScale::LayerScale(int64_t channels, double init)
{
    scale = register_parameter("scale", torch::full({ channels }, init));
}

torch::Tensor LayerScale::forward(const torch::Tensor& x)
{
    // The scale goes from (C) to (C, 1), which lines it up with the channel axis and broadcasts it
    // over batch and time.
    return scale.unsqueeze(-1) * x;
}

DemucsResidualBranch::DemucsResidualBranch(int64_t channels, const DemucsBranchOptions& o)
{
    if (o.level_count < 0)
        throw std::invalid_argument("Demucs residual branch: the block count must not be negative");
    // The negated comparison also refuses NaN, which a test for <= 0.0 would let through.
    if (!(o.branch_option_2 > 0.0))
        throw std::invalid_argument("Demucs residual branch: the width divisor must be positive");
    // The quotient is truncated but kept at 1 or more: 48 channels with divisor 8 give 6, while 4
    // channels would give 0 and are raised to 1.
    const auto hidden = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(channels) / o.branch_option_2));
    layers = register_module("layers", torch::nn::ModuleList());
    for (int64_t d = 0; d < o.level_count; ++d)
    {
        // Kernel 3 with padding equal to the dilation keeps the time length, which the residual
        // sum needs. The dilation doubles per block: 1, 2, 4 and so on.
        const int64_t dilation = int64_t { 1 } << d;
        torch::nn::Sequential block(
            torch::nn::Conv1d(torch::nn::Conv1dOptions(channels, hidden, 3).dilation(dilation).padding(dilation)),
            torch::nn::GroupNorm(1, hidden),
            torch::nn::Functional([gelu = o.gelu](const torch::Tensor& t) { return activation(t, gelu); }),
            torch::nn::Conv1d(hidden, 2 * channels, 1), torch::nn::GroupNorm(1, 2 * channels),
            torch::nn::GLU(torch::nn::GLUOptions(1)), std::make_shared<LayerScale>(channels, o.branch_option_3));
        layers->push_back(block);
    }
}

torch::Tensor DemucsResidualBranch::forward(torch::Tensor x)
{
    // Each block works on the sum left by the one before it. With a block count of 0 the input
    // comes back unchanged.
    for (const auto& block : *layers)
        x = x + block->as<torch::nn::Sequential>()->forward(x);
    return x;
}

// The decoder layer inherits this version, so one placed in an encoder stack fails at its first
// call instead of passing data through.
torch::Tensor DemucsLevelLayer::encode(const torch::Tensor&, const c10::optional<torch::Tensor>&)
{
    throw std::logic_error("Demucs: a decoder layer was used as an encoder");
}

std::pair<torch::Tensor, torch::Tensor> DemucsLevelLayer::decode(const torch::Tensor&,
                                                                 const c10::optional<torch::Tensor>&, int64_t)
{
    throw std::logic_error("Demucs: an encoder layer was used as a decoder");
}

DemucsEncoderLayer::DemucsEncoderLayer(int64_t in_width, int64_t out_width, int64_t branch_, int64_t context_,
                                       bool last_frequency_level_, const DemucsLayerOptions& options)
    : inWidth(in_width), outWidth(out_width), branchBits(branch_), context(context_)
{
    checkLayerOptions("Demucs encoder layer", in_width, out_width, options);
    if (context < 0)
        throw std::invalid_argument("Demucs encoder layer: the context must not be negative");
    layerOptions = options;
    last_frequency_level = last_frequency_level_;
    const auto k = options.level_kernel_size, s = options.level_stride;
    // Both variants register under the name "conv", so the parameter names do not depend on
    // whether the level is 2-D or 1-D. The unused holder stays null.
    if (options.frequency)
        conv2d = register_module(
            "conv", torch::nn::Conv2d(torch::nn::Conv2dOptions(in_width, out_width, { k, 1 }).stride({ s, 1 })));
    else
        conv1d = register_module("conv", torch::nn::Conv1d(torch::nn::Conv1dOptions(in_width, out_width, k).stride(s)));
    if (options.staged)
        norm1 = register_module("norm1", groupNorm("Demucs encoder layer", options.layer_option_value, out_width));
    if (branchBits != 0)
        branch = register_module("branch", std::make_shared<DemucsResidualBranch>(out_width, options.branch));
    if (options.layer_option_flag)
    {
        // An odd kernel padded by the context keeps the size: context 1 gives kernel 3 with
        // padding 1. The doubled output width is halved again by the GLU in encode.
        const auto c = 1 + 2 * context;
        if (options.frequency)
            rewrite2d = register_module(
                "rewrite", torch::nn::Conv2d(torch::nn::Conv2dOptions(out_width, 2 * out_width, c).padding(context)));
        else
            rewrite1d = register_module(
                "rewrite", torch::nn::Conv1d(torch::nn::Conv1dOptions(out_width, 2 * out_width, c).padding(context)));
        if (options.staged)
            norm2 =
                register_module("norm2", groupNorm("Demucs encoder layer", options.layer_option_value, 2 * out_width));
    }
}

// Passes the stored constructor arguments on, together with the current value of the public
// last_frequency_level. An argument added to the constructor must be stored and passed here too.
std::shared_ptr<DemucsLevelLayer> DemucsEncoderLayer::fresh() const
{
    return std::make_shared<DemucsEncoderLayer>(inWidth, outWidth, branchBits, context, last_frequency_level,
                                                layerOptions);
}

torch::Tensor DemucsEncoderLayer::encode(const torch::Tensor& x, const c10::optional<torch::Tensor>& inject)
{
    const auto k = layerOptions.level_kernel_size, s = layerOptions.level_stride;
    // Spectral time-only levels carry a single frequency row: run them 1-D.
    const bool oneRow = !layerOptions.frequency && x.dim() == 4;
    torch::Tensor y;
    if (layerOptions.frequency)
    {
        if (x.dim() != 4)
            throw std::invalid_argument("Demucs encoder layer: a frequency level expects (B, C, F, T), got "
                                        + shapeText(x));
        auto in = x;
        if (layerOptions.padding)
        {
            // Time lengths are rounded up further down, but rows are not: a remainder here is an
            // error, since the decoder gives back exactly rows x stride.
            if (x.size(2) % s != 0)
                throw std::invalid_argument("Demucs encoder layer: " + std::to_string(x.size(2))
                                            + " frequency rows are not a whole number of strides of "
                                            + std::to_string(s));
            // The pad list starts with the time axis, which stays untouched, then the rows. With
            // 2048 rows, kernel 8 and stride 4, 2 rows are added on each side and (2052 - 8) / 4 +
            // 1 = 512 come out.
            const auto [before, after] = stridePadding(k, s);
            in = torch::constant_pad_nd(x, { 0, 0, before, after });
        }
        y = conv2d(in);
    }
    else
    {
        if (oneRow && x.size(2) != 1)
            throw std::invalid_argument("Demucs encoder layer: a time-only level expects one frequency row, got "
                                        + shapeText(x));
        auto in = oneRow ? x.squeeze(2) : x;
        const auto length = in.size(-1);
        // The extra back padding fills the last stride. Length 10 with kernel 8 and stride 4 is
        // padded by 2 and 2 + 2 to 16, which gives 3 steps, or 10 / 4 rounded up. The outer modulo
        // makes the extra 0 when the length already divides.
        const auto [before, after] = stridePadding(k, s);
        in = torch::constant_pad_nd(in, { before, after + (s - length % s) % s });
        y = conv1d(in);
    }
    if (inject)
    {
        const auto& w = *inject;
        if (w.size(-1) != y.size(-1))
            throw std::invalid_argument("Demucs encoder layer: the waveform branch meets the spectral branch with "
                                        + std::to_string(w.size(-1)) + " steps against " + std::to_string(y.size(-1))
                                        + " frames");
        // A 3-D waveform tensor gets a row axis when it meets 4-D features. Without it,
        // broadcasting would line up its channels with the rows. On a one-row level y is already
        // 3-D here, so the two add directly.
        y = y + (y.dim() == 4 && w.dim() == 3 ? w.unsqueeze(2) : w);
    }
    if (norm1)
        y = norm1(y);
    y = torch::gelu(y);
    // The branch works on (B, C, T), so frequency features go through it one row at a time and
    // rows do not mix in this step.
    if (branch)
        y = perRow(y, [this](const torch::Tensor& t) { return branch->forward(t); });
    if (layerOptions.layer_option_flag)
    {
        y = rewrite2d ? rewrite2d(y) : rewrite1d(y);
        if (norm2)
            y = norm2(y);
        // The GLU halves axis 1, bringing the 2 x outWidth channels of the rewrite back to
        // outWidth.
        y = torch::glu(y, 1);
    }
    return oneRow ? y.unsqueeze(2) : y;
}

DemucsDecoderLayer::DemucsDecoderLayer(int64_t in_width, int64_t out_width, int64_t branch_, bool last_frequency_level_,
                                       bool last_, int64_t context_, const DemucsLayerOptions& options)
    : inWidth(in_width), outWidth(out_width), branchBits(branch_), context(context_), last(last_)
{
    checkLayerOptions("Demucs decoder layer", in_width, out_width, options);
    if (context < 0)
        throw std::invalid_argument("Demucs decoder layer: the context must not be negative");
    layerOptions = options;
    last_frequency_level = last_frequency_level_;
    const auto k = options.level_kernel_size, s = options.level_stride;
    if (options.layer_option_flag)
    {
        const auto c = 1 + 2 * context;
        if (options.frequency)
        {
            // Without frequency context the kernel is (1, c) and only the time axis is padded, so
            // the row count stays the same either way.
            const bool acrossRows = options.context_freq.value_or(true);
            rewrite2d = register_module(
                "rewrite", torch::nn::Conv2d(torch::nn::Conv2dOptions(in_width, 2 * in_width, { acrossRows ? c : 1, c })
                                                 .padding({ acrossRows ? context : 0, context })));
        }
        else
            rewrite1d = register_module(
                "rewrite", torch::nn::Conv1d(torch::nn::Conv1dOptions(in_width, 2 * in_width, c).padding(context)));
        if (options.staged)
            norm1 =
                register_module("norm1", groupNorm("Demucs decoder layer", options.layer_option_value, 2 * in_width));
    }
    // Built for in_width, unlike the encoder's branch, because it runs before the transposed
    // convolution changes the width.
    if (branchBits != 0)
        branch = register_module("branch", std::make_shared<DemucsResidualBranch>(in_width, options.branch));
    if (options.frequency)
        conv_tr2d = register_module(
            "conv_tr", torch::nn::ConvTranspose2d(
                           torch::nn::ConvTranspose2dOptions(in_width, out_width, { k, 1 }).stride({ s, 1 })));
    else
        conv_tr1d = register_module(
            "conv_tr", torch::nn::ConvTranspose1d(torch::nn::ConvTranspose1dOptions(in_width, out_width, k).stride(s)));
    // The last layer gets no normalisation here, matching decode, which also leaves out the GELU
    // for it.
    if (options.staged && !last)
        norm2 = register_module("norm2", groupNorm("Demucs decoder layer", options.layer_option_value, out_width));
}

std::shared_ptr<DemucsLevelLayer> DemucsDecoderLayer::fresh() const
{
    return std::make_shared<DemucsDecoderLayer>(inWidth, outWidth, branchBits, last_frequency_level, last, context,
                                                layerOptions);
}

std::pair<torch::Tensor, torch::Tensor>
DemucsDecoderLayer::decode(const torch::Tensor& x, const c10::optional<torch::Tensor>& skip, int64_t length)
{
    const auto k = layerOptions.level_kernel_size, s = layerOptions.level_stride;
    // The sizes must be equal, because the addition below would otherwise broadcast an axis of
    // length 1 without an error.
    if (skip && skip->sizes() != x.sizes())
        throw std::invalid_argument("Demucs decoder layer: the skip " + shapeText(*skip) + " does not match the input "
                                    + shapeText(x));
    // Spectral time-only levels carry a single frequency row: run them 1-D.
    const bool oneRow = !layerOptions.frequency && x.dim() == 4;
    if (oneRow && x.size(2) != 1)
        throw std::invalid_argument("Demucs decoder layer: a time-only level expects one frequency row, got "
                                    + shapeText(x));
    if (layerOptions.frequency && x.dim() != 4)
        throw std::invalid_argument("Demucs decoder layer: a frequency level expects (B, C, F, T), got "
                                    + shapeText(x));
    auto y = oneRow ? x.squeeze(2) : x;
    if (skip)
        y = y + (oneRow ? skip->squeeze(2) : *skip);
    if (rewrite2d || rewrite1d)
    {
        y = rewrite2d ? rewrite2d(y) : rewrite1d(y);
        if (norm1)
            y = norm1(y);
        y = torch::glu(y, 1);
    }
    if (branch)
        y = perRow(y, [this](const torch::Tensor& t) { return branch->forward(t); });
    // Kept for the second return value. The steps below build new tensors, so this one is not
    // changed by them.
    const auto pre = y;
    torch::Tensor z;
    if (layerOptions.frequency)
    {
        z = conv_tr2d(y);
        // 512 rows with kernel 8 and stride 4 come out as 511 x 4 + 8 = 2052. Dropping the 2 that
        // the encoder's padding added in front and keeping 512 x 4 leaves 2048.
        if (layerOptions.padding)
            z = window(z, 2, stridePadding(k, s).first, y.size(2) * s);
        // The frequency kernel is 1 wide in time, so the frame count does not grow here and
        // `length` can only shorten it.
        if (z.size(-1) < length)
            throw std::invalid_argument("Demucs decoder layer: " + std::to_string(z.size(-1))
                                        + " frames cannot be cut to the requested " + std::to_string(length));
        z = z.narrow(-1, 0, length);
    }
    else
    {
        // The encoder rounds up, so several lengths share one step count: with stride 4, both 10
        // and 12 become 3 steps. `length` tells them apart, and 3 steps can give back at most 12.
        if (length > y.size(-1) * s)
            throw std::invalid_argument("Demucs decoder layer: " + std::to_string(y.size(-1))
                                        + " steps cannot give back " + std::to_string(length) + " at stride "
                                        + std::to_string(s));
        z = window(conv_tr1d(y), 2, stridePadding(k, s).first, length);
    }
    // The last layer's output stays linear, so it can take any sign and size.
    if (!last)
    {
        if (norm2)
            z = norm2(z);
        z = torch::gelu(z);
    }
    // Both results get the row axis back, so the next level sees the same 4-D layout that came in.
    if (oneRow)
        return { z.unsqueeze(2), pre.unsqueeze(2) };
    return { z, pre };
}
}
