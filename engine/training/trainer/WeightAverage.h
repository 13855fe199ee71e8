#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// An exponential moving average of a network's parameters, updated after
// every optimiser step: average = decay x average + (1 - decay) x weights.
// Written as the network's weight file with the averaged parameters (the
// buffers as the network holds them), so the engine loads it as a checkpoint.
class WeightAverage
{
public:
    // Starts the average at the network's weights.
    WeightAverage(torch::nn::Module& network, double decay);

    void update(torch::nn::Module& network);
    // The average's parameter `index` moved towards `weights` (any thread, one index each).
    void updateOne(std::size_t index, const torch::Tensor& weights);
    // Replaces the average with the parameters of a weight file of the same network.
    void load(const std::filesystem::path& file);
    void write(torch::nn::Module& network, const std::filesystem::path& file) const;

    double decay() const { return rate; }
    // name -> averaged parameter, in the network's order.
    const std::vector<std::pair<std::string, torch::Tensor>>& parameters() const { return averaged; }

private:
    double rate;
    std::vector<std::pair<std::string, torch::Tensor>> averaged;
};
}
