/*
 * Turns an activation's class name and options into one stored callable when the layer is built,
 * so a forward pass only calls it. Each branch first checks the option names its class accepts,
 * then reads the values.
 */
#include "models/common/ActivationLayer.h"

#include <stdexcept>

namespace pexora
{
ActivationLayer::ActivationLayer(const std::string& className, const NamedOptions& options) : name(className)
{
    const auto owner = "activation " + name;
    if (name == "ReLU")
    {
        checkOptionNames(options, owner, { "inplace" });
        apply = [](const torch::Tensor& x) { return torch::relu(x); };
    }
    else if (name == "ELU")
    {
        checkOptionNames(options, owner, { "alpha", "inplace" });
        const auto alpha = optionNumber(options, owner, "alpha", 1.0);
        // `alpha` is captured by value because the callable outlives the constructor. With alpha
        // 1, an input of -1 gives exp(-1) - 1, about -0.632.
        apply = [alpha](const torch::Tensor& x) { return torch::elu(x, alpha); };
    }
    else if (name == "GELU")
    {
        checkOptionNames(options, owner, { "approximate" });
        const auto approximate = optionText(options, owner, "approximate", "none");
        // Checked here so that a bad value fails at construction rather than in the first forward
        // pass.
        if (approximate != "none" && approximate != "tanh")
            throw std::invalid_argument(owner + ": option 'approximate' must be \"none\" or \"tanh\"");
        apply = [approximate](const torch::Tensor& x) { return torch::gelu(x, approximate); };
    }
    else if (name == "LeakyReLU")
    {
        checkOptionNames(options, owner, { "negative_slope", "inplace" });
        const auto slope = optionNumber(options, owner, "negative_slope", 0.01);
        // With the default slope an input of -2 gives -0.02, while positive inputs pass unchanged.
        apply = [slope](const torch::Tensor& x) { return torch::leaky_relu(x, slope); };
    }
    else if (name == "SiLU")
    {
        checkOptionNames(options, owner, { "inplace" });
        apply = [](const torch::Tensor& x) { return torch::silu(x); };
    }
    else if (name == "Tanh")
    {
        checkOptionNames(options, owner, {});
        apply = [](const torch::Tensor& x) { return torch::tanh(x); };
    }
    else if (name == "Sigmoid")
    {
        checkOptionNames(options, owner, {});
        apply = [](const torch::Tensor& x) { return torch::sigmoid(x); };
    }
    else
        throw std::invalid_argument("unknown activation '" + name
                                    + "' (known: ReLU, ELU, GELU, LeakyReLU, SiLU, Tanh, Sigmoid)");
    // Options are read for their types even where they change nothing here.
    optionBool(options, owner, "inplace", false);
}

// The result is a new tensor even when "inplace" was set, as the callables use the out-of-place
// functions.
torch::Tensor ActivationLayer::forward(const torch::Tensor& x)
{
    return apply(x);
}
}
