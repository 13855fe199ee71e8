#pragma once

#include <torch/torch.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pexora
{
// Ordered composition of layers, children named "0", "1", ... so the layout
// matches a sequential container saved elsewhere. Unlike torch::nn::Sequential
// it nests and takes any module with a one-tensor forward.
class LayerSequence : public torch::nn::Module
{
public:
    template <typename Layer>
    std::shared_ptr<Layer> append(std::shared_ptr<Layer> layer)
    {
        register_module(std::to_string(steps.size()), layer);
        steps.emplace_back([layer](const torch::Tensor& x) { return layer->forward(x); });
        return layer;
    }

    template <typename Holder>
    Holder appendHolder(Holder layer)
    {
        append(layer.ptr());
        return layer;
    }

    // A layer chosen at run time (a normalisation or activation kind).
    void appendAny(torch::nn::AnyModule layer)
    {
        register_module(std::to_string(steps.size()), layer.ptr());
        steps.emplace_back([layer](const torch::Tensor& x) mutable { return layer.forward(x); });
    }

    torch::Tensor forward(const torch::Tensor& x);
    size_t size() const { return steps.size(); }

private:
    std::vector<std::function<torch::Tensor(const torch::Tensor&)>> steps;
};
}
