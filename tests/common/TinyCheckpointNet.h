#pragma once

#include <torch/torch.h>

namespace engine_test
{
// The small network the checkpoint fixtures are written for: a Linear(3, 2)
// "encoder", two Linear(2, 2) under "layers" and a 4-element buffer "scale".
struct TinyCheckpointNet : torch::nn::Module
{
    TinyCheckpointNet()
    {
        encoder = register_module("encoder", torch::nn::Linear(3, 2));
        layers = register_module("layers", torch::nn::ModuleList(torch::nn::Linear(2, 2), torch::nn::Linear(2, 2)));
        scale = register_buffer("scale", torch::zeros({ 4 }));
    }
    torch::nn::Linear encoder { nullptr };
    torch::nn::ModuleList layers { nullptr };
    torch::Tensor scale;
};
}
