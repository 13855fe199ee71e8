/*
 * Runs two token streams, one from a spectrogram and one from a waveform, through paired layers
 * that attend either within their own stream or to the other. The transformer flattens both inputs
 * to (B, tokens, width), adds sinusoidal position codes and hands both layers of a pair the
 * streams as they stood before that depth. Each layer is an attention step and a feed-forward step
 * with residuals, normalised before or after. The constructors check the options and create
 * optional parts only when asked for; the forward passes test for their presence.
 */
#include "models/demucs/CrossDomainTransformer.h"

#include <cmath>
#include <stdexcept>

namespace pexora
{
namespace
{
torch::nn::LayerNorm layerNorm(int64_t width)
{
    return torch::nn::LayerNorm(torch::nn::LayerNormOptions({ width }));
}

bool isCrossLayer(const CrossDomainTransformerOptions& o, int64_t index)
{
    // Without cross_first the odd layers cross (0 self, 1 cross, 2 self); with it the comparison
    // flips and the even ones do.
    return (index % 2 == 1) != o.cross_first;
}
}

CrossDomainLayer::CrossDomainLayer(const CrossDomainTransformerOptions& o, bool cross_)
    : cross(cross_), normFirst(o.norm_first), heads(o.head_count)
{
    const auto d = o.width;
    // Truncated towards zero: width 6 at scale 0.1 gives 0.6, so 0, and is refused.
    const auto hidden = static_cast<int64_t>(static_cast<double>(d) * o.feed_forward_scale);
    if (hidden < 1)
        throw std::invalid_argument("Demucs cross-domain transformer: the feed-forward scale leaves no width");
    norm1 = register_module("norm1", layerNorm(d));
    if (cross)
        norm_memory = register_module("norm_memory", layerNorm(d));
    query = register_module("query", torch::nn::Linear(d, d));
    key = register_module("key", torch::nn::Linear(d, d));
    value = register_module("value", torch::nn::Linear(d, d));
    out = register_module("out", torch::nn::Linear(d, d));
    attention_kernel = register_module("attention_kernel", std::make_shared<AttentionKernel>(o.dropout, false));
    norm2 = register_module("norm2", layerNorm(d));
    // The flag is captured by value because the functional outlives the options reference. It has
    // no parameters but takes index 1 in the sequence, which is why the linear layers are named 0
    // and 2.
    torch::nn::Functional act(
        [gelu = o.gelu](const torch::Tensor& t) { return gelu ? torch::gelu(t) : torch::relu(t); });
    feed_forward = register_module(
        "feed_forward", torch::nn::Sequential(torch::nn::Linear(d, hidden), act, torch::nn::Linear(hidden, d)));
    if (o.layer_scale)
    {
        // The residual steps start nearly closed, at 1e-4 per channel. Without layer_scale both
        // tensors stay undefined, which forward reads as a factor of 1.
        scale_1 = register_parameter("scale_1", torch::full({ d }, 1e-4));
        scale_2 = register_parameter("scale_2", torch::full({ d }, 1e-4));
    }
    dropout = register_module("dropout", torch::nn::Dropout(o.dropout));
}

torch::Tensor CrossDomainLayer::attend(const torch::Tensor& tokens, const torch::Tensor& memory)
{
    const auto B = tokens.size(0), N = tokens.size(1), M = memory.size(1), d = tokens.size(2);
    const auto split = [&](const torch::Tensor& t, int64_t n) {
        // (B, n, d) becomes (B, heads, n, d / heads): width 512 with 8 heads gives 64 values per
        // head. The reshape needs d to be a multiple of heads, which the transformer's constructor
        // checks.
        return t.reshape({ B, n, heads, d / heads }).transpose(1, 2);
    };
    const auto q = split(query(tokens), N);
    const auto k = split(key(memory), M);
    const auto v = split(value(memory), M);
    // Queries come from the tokens, keys and values from the memory, so the result has N tokens
    // even where M differs.
    const auto a = attention_kernel->forward(q, k, v).transpose(1, 2).reshape({ B, N, d });
    return dropout(out(a));
}

torch::Tensor CrossDomainLayer::forward(torch::Tensor y, const torch::Tensor& memory)
{
    const auto scaled = [](const torch::Tensor& scale, const torch::Tensor& t) {
        return scale.defined() ? scale * t : t;
    };
    if (normFirst)
    {
        // In a self layer h is both the query source and the memory, so norm1 runs once and the
        // memory argument is ignored.
        const auto h = norm1(y);
        y = y + scaled(scale_1, attend(h, cross ? norm_memory(memory) : h));
        y = y + scaled(scale_2, dropout(feed_forward->forward(norm2(y))));
        return y;
    }
    // Post-norm order: the residual sum is normalised, not the step's input. A cross layer still
    // normalises its memory first, as that comes from the other branch.
    y = norm1(y + scaled(scale_1, attend(y, cross ? norm_memory(memory) : y)));
    return norm2(y + scaled(scale_2, dropout(feed_forward->forward(y))));
}

CrossDomainTransformer::CrossDomainTransformer(const CrossDomainTransformerOptions& o) : options(o)
{
    const std::string who = "Demucs cross-domain transformer: ";
    if (o.width < 2 || o.width % 2 != 0)
        throw std::invalid_argument(who + "the width must be a positive even number, got " + std::to_string(o.width));
    if (o.head_count < 1 || o.width % o.head_count != 0)
        throw std::invalid_argument(who + "the width " + std::to_string(o.width) + " does not split into "
                                    + std::to_string(o.head_count) + " heads");
    if (o.position_embedding != "sin")
        throw std::invalid_argument(who + "position embedding '" + o.position_embedding
                                    + "' is not available (only \"sin\")");
    if (o.dropout < 0.0 || o.dropout >= 1.0)
        throw std::invalid_argument(who + "the dropout must lie in [0, 1)");
    if (!(o.max_period > 1.0))
        throw std::invalid_argument(who + "the position code's longest period must exceed 1");
    if (o.norm_in)
    {
        spectral_norm_in = register_module("spectral_norm_in", layerNorm(o.width));
        waveform_norm_in = register_module("waveform_norm_in", layerNorm(o.width));
    }
    spectral_layers = register_module("spectral_layers", torch::nn::ModuleList());
    waveform_layers = register_module("waveform_layers", torch::nn::ModuleList());
    for (int64_t i = 0; i < o.layer_count; ++i)
    {
        // Both branches get the same kind of layer at each index, which lets forward step through
        // the two lists with one counter.
        spectral_layers->push_back(std::make_shared<CrossDomainLayer>(o, isCrossLayer(o, i)));
        waveform_layers->push_back(std::make_shared<CrossDomainLayer>(o, isCrossLayer(o, i)));
    }
    if (o.norm_out)
    {
        spectral_norm_out = register_module("spectral_norm_out", layerNorm(o.width));
        waveform_norm_out = register_module("waveform_norm_out", layerNorm(o.width));
    }
}

torch::Tensor CrossDomainTransformer::sinusoids(const torch::Tensor& positions) const
{
    const auto half = options.width / 2;
    const auto steps = torch::arange(half, positions.options()).to(torch::kFloat);
    // Frequencies fall geometrically from 1 to 1 / max_period: width 8 and period 10000 give about
    // 1, 0.0464, 0.00215 and 0.0001. The max keeps width 2, where half - 1 is 0, from dividing by
    // zero.
    const auto frequencies = torch::exp(-std::log(options.max_period) * steps / std::max<int64_t>(half - 1, 1));
    const auto angles = positions.to(torch::kFloat).unsqueeze(1) * frequencies.unsqueeze(0);
    return torch::cat({ torch::cos(angles), torch::sin(angles) }, 1);
}

std::pair<torch::Tensor, torch::Tensor> CrossDomainTransformer::forward(const torch::Tensor& x, const torch::Tensor& w)
{
    if (x.dim() != 4 || w.dim() != 3 || x.size(1) != options.width || w.size(1) != options.width)
        throw std::invalid_argument("Demucs cross-domain transformer: expects (B, " + std::to_string(options.width)
                                    + ", F, T) and (B, " + std::to_string(options.width) + ", L) features");
    const auto B = x.size(0), C = x.size(1), F = x.size(2), T = x.size(3), L = w.size(2);
    const auto device = torch::TensorOptions().dtype(torch::kLong).device(x.device());
    // Token order must match flatten(2) below, row after row: F = 2 and T = 3 give frames 0 1 2 0
    // 1 2 and rows 0 0 0 1 1 1.
    const auto frames = torch::arange(T, device).repeat({ F });
    const auto rows = torch::arange(F, device).repeat_interleave(T);
    const auto spectralCode = (sinusoids(frames) + sinusoids(rows)).to(x.dtype());
    const auto waveformCode = sinusoids(torch::arange(L, device)).to(w.dtype());

    auto xs = x.flatten(2).transpose(1, 2);
    auto ws = w.transpose(1, 2);
    if (spectral_norm_in)
    {
        xs = spectral_norm_in(xs);
        ws = waveform_norm_in(ws);
    }
    xs = xs + options.position_weight * spectralCode;
    ws = ws + options.position_weight * waveformCode;
    for (size_t i = 0; i < spectral_layers->size(); ++i)
    {
        auto& spectralLayer = *spectral_layers[i]->as<CrossDomainLayer>();
        auto& waveformLayer = *waveform_layers[i]->as<CrossDomainLayer>();
        // Cross layers read the other branch as it entered the layer.
        const auto xNext = spectralLayer.forward(xs, ws);
        ws = waveformLayer.forward(ws, xs);
        xs = xNext;
    }
    if (spectral_norm_out)
    {
        xs = spectral_norm_out(xs);
        ws = waveform_norm_out(ws);
    }
    // The reshape back to F x T relies on the layers keeping the token order.
    return { xs.transpose(1, 2).reshape({ B, C, F, T }), ws.transpose(1, 2).contiguous() };
}
}
