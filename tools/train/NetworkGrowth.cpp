#include "train/NetworkGrowth.h"

#include "models/common/CheckpointLoader.h"
#include "models/roformer/TransformerStack.h"

#include <stdexcept>

namespace drumtraining
{
namespace
{
bool checkpointHasPrefix(const pexora::CheckpointTensors& weights, const std::string& prefix)
{
    const auto it = weights.lower_bound(prefix);
    return it != weights.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The branch's output is its last linear layer's: zeroed, the branch adds zero.
void zeroLastLinear(torch::nn::Module& branch)
{
    std::shared_ptr<torch::nn::LinearImpl> last;
    for (const auto& module : branch.modules())
        if (auto linear = std::dynamic_pointer_cast<torch::nn::LinearImpl>(module))
            last = linear;
    if (!last)
        throw std::runtime_error("a residual branch without a linear layer can't start out silent");
    last->weight.zero_();
    if (last->bias.defined())
        last->bias.zero_();
}
}

int64_t growFromCheckpoint(torch::nn::Module& model, const std::filesystem::path& checkpoint)
{
    const auto weights = pexora::readCheckpoint(checkpoint.string());
    auto tensors = model.named_parameters(true);
    for (const auto& buffer : model.named_buffers(true))
        tensors.insert(buffer.key(), buffer.value());

    std::string problems;
    for (const auto& [name, value] : weights)
    {
        const auto* target = tensors.find(name);
        if (!target)
            problems += "\n  not in the network: " + name;
        else if (target->sizes() != value.sizes())
            problems += "\n  shape differs: " + name;
    }
    if (!problems.empty())
        throw std::runtime_error("cannot grow from " + checkpoint.string() + ":" + problems);

    torch::NoGradGuard noGrad;
    int64_t fresh = 0;
    for (auto& item : model.named_parameters(true))
        if (weights.count(item.key()) == 0)
            fresh += item.value().numel();
    for (auto& item : tensors)
        if (const auto it = weights.find(item.key()); it != weights.end())
            item.value().copy_(it->second);

    for (const auto& item : model.named_modules())
    {
        const auto stack = std::dynamic_pointer_cast<pexora::TransformerStack>(item.value());
        if (!stack)
            continue;
        for (std::size_t i = 0; i < stack->layers->size(); ++i)
        {
            const auto pairName
                = (item.key().empty() ? "" : item.key() + ".") + "layers." + std::to_string(i) + ".";
            if (checkpointHasPrefix(weights, pairName))
                continue;
            for (const auto& branch : stack->layers[i]->children())
                zeroLastLinear(*branch);
        }
    }
    return fresh;
}
}
