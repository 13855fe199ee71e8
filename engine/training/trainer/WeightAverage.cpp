/*
 * Keeps a second, slowly moving copy of a network's parameters beside the ones being trained.
 * Entries are matched to the live network and to checkpoints by name, not by position. The copy
 * starts as a clone, is blended towards the weights by update() or updateOne(), and can be
 * replaced by load() or saved by write().
 */
#include "training/trainer/WeightAverage.h"

#include "models/common/CheckpointLoader.h"
#include "training/trainer/WeightFile.h"

#include <stdexcept>

namespace pexora
{
WeightAverage::WeightAverage(torch::nn::Module& network, double decay_) : rate(decay_)
{
    // Written as a negated test so that NaN, which fails both comparisons, is rejected too.
    if (!(rate > 0.0 && rate < 1.0))
        throw std::invalid_argument("ema_decay must be above 0 and below 1");
    torch::NoGradGuard noGradient;
    for (const auto& item : network.named_parameters())
        averaged.emplace_back(item.key(), item.value().detach().clone());
}

void WeightAverage::update(torch::nn::Module& network)
{
    torch::NoGradGuard noGradient;
    const auto current = network.named_parameters();
    for (std::size_t index = 0; index < averaged.size(); ++index)
        updateOne(index, current[averaged[index].first]);
}

void WeightAverage::updateOne(std::size_t index, const torch::Tensor& weights)
{
    torch::NoGradGuard noGradient;
    // With a rate of 0.9, an average of 1.0 and a weight of 2.0 give 1.0 + 0.1 x (2.0 - 1.0) =
    // 1.1.
    averaged[index].second.lerp_(weights.detach(), 1.0 - rate);
}

void WeightAverage::load(const std::filesystem::path& file)
{
    const auto saved = readCheckpoint(file.string());
    torch::NoGradGuard noGradient;
    for (auto& [name, average] : averaged)
    {
        const auto found = saved.find(name);
        if (found == saved.end() || !found->second.sizes().equals(average.sizes()))
            throw std::runtime_error(file.string() + " does not hold the network's " + name);
        average.copy_(found->second);
    }
}

void WeightAverage::write(torch::nn::Module& network, const std::filesystem::path& file) const
{
    // Copies the list but not the tensor data: the entries still share storage with the average,
    // which writeTensorFile() only reads.
    auto tensors = averaged;
    for (const auto& item : network.named_buffers())
        tensors.emplace_back(item.key(), item.value());
    writeTensorFile(tensors, file);
}
}
