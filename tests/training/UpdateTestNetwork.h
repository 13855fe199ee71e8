#pragma once

#include <torch/torch.h>

#include <memory>
#include <string>
#include <vector>

namespace training_fixtures
{
// Parameters of unequal sizes, for the updates' tests to split into groups;
// a test may leave one without a gradient.
struct UpdateTestNetwork : torch::nn::Module
{
    UpdateTestNetwork()
    {
        const std::vector<std::vector<int64_t>> shapes { { 300, 7 }, { 5 }, { 64, 64 }, { 1 }, { 9, 3, 2 }, { 40 } };
        for (std::size_t i = 0; i < shapes.size(); ++i)
            weights.push_back(register_parameter("w" + std::to_string(i), torch::randn(shapes[i])));
    }
    std::vector<torch::Tensor> weights;

    // AdamW over two groups, the second with its own rate and decay.
    std::shared_ptr<torch::optim::AdamW> twoGroupAdamW() const
    {
        std::vector<torch::optim::OptimizerParamGroup> groups;
        groups.emplace_back(std::vector<torch::Tensor> { weights[0], weights[1], weights[2] });
        groups.emplace_back(
            std::vector<torch::Tensor> { weights[3], weights[4], weights[5] },
            std::make_unique<torch::optim::AdamWOptions>(torch::optim::AdamWOptions(0.05).weight_decay(0.1)));
        return std::make_shared<torch::optim::AdamW>(groups, torch::optim::AdamWOptions(0.01).weight_decay(0.01));
    }

    // A loss of every weight but the last, which so gets no gradient.
    torch::Tensor lossOfAllButTheLast() const
    {
        torch::Tensor loss = torch::zeros({});
        for (std::size_t i = 0; i + 1 < weights.size(); ++i)
            loss = loss + (weights[i] * weights[i]).sum() * static_cast<double>(i + 1) + weights[i].sin().sum() * 30.0;
        return loss;
    }
};
}
