/*
 * Applies pairs of sequence blocks to a four-axis feature map, first along time and then across
 * the bands, with a Fourier layer after each pair. The Fourier layers alternate between forward
 * and inverse, so every second pair works on a spectrum with twice the channels.
 */
#include "models/scnet/variant/DualPathSequenceStack.h"

#include <stdexcept>

#include "models/scnet/FeatureMapAxes.h"

namespace pexora
{
DualPathSequenceStack::DualPathSequenceStack(const DualPathStackOptions& o)
{
    if (o.use_external_block && !o.external_layer)
        throw std::invalid_argument("DualPathSequenceStack: option 'use_external_block' asks for an outside sequence "
                                    "layer, which this engine does not carry; set it to false");
    dual_path_layers = register_module("dual_path_layers", torch::nn::ModuleList());
    for (int64_t i = 1; i <= o.num_layers; ++i)
    {
        // Counted from 1, an even layer receives the spectrum left by the odd layer before it,
        // whose real and imaginary parts double the channels. Its blocks are therefore twice as
        // wide, and its Fourier layer is the inverse one.
        const bool even = i % 2 == 0;
        const auto factor = even ? 2 : 1;
        auto makeBlock = [&]() -> std::shared_ptr<torch::nn::Module> {
            if (o.use_external_block)
                return std::make_shared<ExternalSequenceBlock>(
                    ExternalSequenceOptions { o.input_dim * factor, o.external_option_1, o.external_option_2,
                                              o.external_option_3 * factor },
                    *o.external_layer);
            return std::make_shared<RecurrentProjectionBlock>(o.input_dim * factor, o.hidden_dim * factor);
        };
        auto time = makeBlock();
        auto band = makeBlock();
        dual_path_layers->push_back(torch::nn::ModuleList(time, band, std::make_shared<RealFftLayer>(even)));
    }
}

torch::Tensor DualPathSequenceStack::runBlock(const std::shared_ptr<torch::nn::Module>& block,
                                              const torch::Tensor& x) const
{
    // as() gives null when the type does not match, and makeBlock creates no third kind of block.
    if (auto* recurrent = block->as<RecurrentProjectionBlock>())
        return recurrent->forward(x);
    return block->as<ExternalSequenceBlock>()->forward(x);
}

torch::Tensor DualPathSequenceStack::forward(torch::Tensor x)
{
    if (dual_path_layers->is_empty())
        return x;
    // Taken before the first layer, because the spectrum no longer tells the frame count: 46 and
    // 47 frames both become 24 bins. With 128 channels, 46 frames turn into 24 bins of 256
    // channels and then back.
    const auto n = x.size(2);
    for (const auto& entry : *dual_path_layers)
    {
        auto& layer = *entry->as<torch::nn::ModuleList>();
        requireFourAxes(x, "DualPathSequenceStack", "(batch, bands, time, channels)");
        const auto b = x.size(0), f = x.size(1), t = x.size(2), c = x.size(3);
        // Along time: one sequence per (batch, band).
        x = runBlock(layer[0], x.reshape({ b * f, t, c })).reshape({ b, f, t, c });
        // Across the bands: one sequence per (batch, frame).
        x = x.transpose(1, 2).reshape({ b * t, f, c });
        x = runBlock(layer[1], x).reshape({ b, t, f, c }).transpose(1, 2);
        x = layer[2]->as<RealFftLayer>()->forward(x, n);
    }
    return x;
}
}
