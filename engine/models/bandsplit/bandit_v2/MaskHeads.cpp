/*
 * Turns one band's features into that band's mask: normalise, widen through a hidden layer,
 * project to a flat row of gated values per frame, then fold that row into channels and bins. The
 * base constructor builds the front, the derived one adds the output layer and ties all three into
 * one callable that forward runs before reshaping.
 */
#include "models/bandsplit/bandit_v2/MaskHeads.h"

#include "models/common/ActivationLayer.h"

namespace pexora::bandit_v2
{
namespace
{
// The gated linear unit halves the output layer's width.
constexpr int64_t gatedHalves = 2;
constexpr int64_t complexParts = 2;
}

MaskHeadBase::MaskHeadBase(const BandMaskHeadOptions& o)
    : activation_options(o.activation_options.value_or(NamedOptions {})), band_width(o.band_bins),
      channel_count(o.channels), complex_valued(o.complex_output), part_count(o.complex_output ? complexParts : 1)
{
    norm = register_module("norm", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ o.feature_width })));
    hidden_layer = register_module("hidden_layer", std::make_shared<LayerSequence>());
    hidden_layer->appendHolder(torch::nn::Linear(o.feature_width, o.hidden_width));
    hidden_layer->append(std::make_shared<ActivationLayer>(o.activation_name, activation_options));
}

MaskHead::MaskHead(const BandMaskHeadOptions& o) : MaskHeadBase(o)
{
    output_layer = register_module("output_layer", std::make_shared<LayerSequence>());
    // GLU uses one half of the last axis to gate the other, so the linear layer is twice as wide
    // as the mask needs: 10 bins, 1 channel, complex gives 40 values, of which 20 remain.
    output_layer->appendHolder(
        torch::nn::Linear(o.hidden_width, band_width * channel_count * part_count * gatedHalves));
    output_layer->appendHolder(torch::nn::GLU(torch::nn::GLUOptions(-1)));
    // The captures are shared handles to the registered modules, so the chain runs on the same
    // parameters.
    chain = [norm = norm, hidden = hidden_layer, output = output_layer](const torch::Tensor& x) mutable {
        return output->forward(hidden->forward(norm(x)));
    };
}

torch::Tensor MaskHead::reshape_output(const torch::Tensor& y) const
{
    TORCH_CHECK(y.dim() == 3, "MaskHead: expected batch x frames x values, got ", y.sizes());
    const auto batch = y.size(0), frames = y.size(1);
    torch::Tensor mask;
    if (complex_valued)
        mask = torch::view_as_complex(y.reshape({ batch, frames, channel_count, band_width, part_count }).contiguous());
    else
        mask = y.reshape({ batch, frames, channel_count, band_width });
    // Moves frames from second to last place, giving batch x channels x bins x frames.
    return mask.permute({ 0, 2, 3, 1 });
}

torch::Tensor MaskHead::forward(const torch::Tensor& x)
{
    return reshape_output(chain(x));
}
}
