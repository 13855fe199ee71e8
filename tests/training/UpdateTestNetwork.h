#pragma once

#include <torch/torch.h>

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
};
}
