/*
 * Turns one band's features into that band's spectrogram mask. The base constructor builds the
 * shared front, a normalisation and a hidden block, and the derived classes add output blocks made
 * by makeOutputBlock from the sizes the base has already stored. A forward pass runs front, output
 * block and reshape_output in that order; the dual head runs the front once and feeds the result
 * to two output blocks.
 */
#include "models/bandsplit/BandMaskHeads.h"

#include "models/common/ActivationLayer.h"

namespace pexora
{
BandMaskHeadBase::BandMaskHeadBase(const BandMaskHeadOptions& o)
    : activation_options(o.activation_options.value_or(NamedOptions {})), band_bins(o.band_bins), channels(o.channels),
      complex_output(o.complex_output), part_count(o.complex_output ? pair_factor : 1)
{
    input_layer =
        register_module("input_layer", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ o.feature_width })));
    hidden_block = register_module("hidden_block", std::make_shared<LayerSequence>());
    hidden_block->appendHolder(torch::nn::Linear(o.feature_width, o.hidden_width));
    hidden_block->append(std::make_shared<ActivationLayer>(o.activation_name, activation_options));
}

std::shared_ptr<LayerSequence> BandMaskHeadBase::makeOutputBlock(int64_t hidden_width) const
{
    // The linear layer produces twice the values needed because GLU halves the last dimension.
    // With 10 bins, 2 channels and complex output it gives 10 x 2 x 2 x 2 = 80 values, and 40
    // remain after the gate.
    auto block = std::make_shared<LayerSequence>();
    block->appendHolder(torch::nn::Linear(hidden_width, band_bins * channels * part_count * pair_factor));
    block->appendHolder(torch::nn::GLU(torch::nn::GLUOptions(-1)));
    return block;
}

BandMaskHead::BandMaskHead(const BandMaskHeadOptions& o) : BandMaskHeadBase(o)
{
    output_block = register_module("output_block", makeOutputBlock(o.hidden_width));
}

torch::Tensor BandMaskHead::reshape_output(const torch::Tensor& x) const
{
    TORCH_CHECK(x.dim() == 3, "BandMaskHead: expected batch x frames x values, got ", x.sizes());
    const auto b = x.size(0), t = x.size(1);
    torch::Tensor mask;
    // view_as_complex needs a last dimension of size 2, which part_count is in this branch.
    if (complex_output)
        mask = torch::view_as_complex(x.reshape({ b, t, channels, band_bins, part_count }).contiguous());
    else
        mask = x.reshape({ b, t, channels, band_bins });
    // Frames move from position 1 to the end: batch x frames x channels x bins becomes batch x
    // channels x bins x frames.
    return mask.movedim(1, -1);
}

torch::Tensor BandMaskHead::forward(const torch::Tensor& x)
{
    return reshape_output(output_block->forward(hidden_block->forward(input_layer(x))));
}

BandDualMaskHead::BandDualMaskHead(const BandMaskHeadOptions& o) : BandMaskHead(o)
{
    second_output_block = register_module("second_output_block", makeOutputBlock(o.hidden_width));
}

std::pair<torch::Tensor, torch::Tensor> BandDualMaskHead::forward(const torch::Tensor& x)
{
    auto h = hidden_block->forward(input_layer(x));
    auto first = reshape_output(output_block->forward(h));
    auto second = reshape_output(second_output_block->forward(h));
    return { first, second };
}
}
