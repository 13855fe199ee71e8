#pragma once

#include <torch/torch.h>

#include <functional>
#include <string>

#include "models/common/NamedOptions.h"

namespace pexora
{
// An element-wise activation chosen by its library class name, with that
// class's keyword options: "ReLU", "ELU" (alpha), "GELU" (approximate: "none"
// or "tanh"), "LeakyReLU" (negative_slope), "SiLU", "Tanh", "Sigmoid"; "inplace"
// is accepted where the class takes it. An unknown name or option is an error
// naming it. Holds no weights.
class ActivationLayer : public torch::nn::Module
{
public:
    ActivationLayer(const std::string& name, const NamedOptions& options);

    torch::Tensor forward(const torch::Tensor& x);

    const std::string name;

private:
    std::function<torch::Tensor(const torch::Tensor&)> apply;
};
}
