/*
 * Loads a checkpoint into a network with more transformer layers than the saved one. Names the
 * checkpoint lacks are gathered first and handed to the loader as allowed gaps. Then each
 * transformer stack is searched for layers without any saved tensor, and the branches of those
 * layers are silenced by zeroing their last linear layer. Loading has to come first.
 */
#include "train/NetworkGrowth.h"

#include "models/common/CheckpointLoader.h"
#include "models/roformer/TransformerStack.h"

#include <stdexcept>
#include <vector>

namespace drumtraining
{
namespace
{
// The keys are sorted, so those sharing a prefix stand together and the first key not below the
// prefix settles the question.
bool checkpointHasPrefix(const pexora::CheckpointTensors& weights, const std::string& prefix)
{
    const auto it = weights.lower_bound(prefix);
    return it != weights.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The branch's output is its last linear layer's: zeroed, the branch adds zero.
void zeroLastLinear(torch::nn::Module& branch)
{
    // The walk follows registration order, so the linear layer registered last is the one that
    // remains.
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
    std::vector<std::string> fresh;
    int64_t freshCount = 0;
    for (const auto& item : model.named_parameters(true))
        if (weights.count(item.key()) == 0)
        {
            fresh.push_back(item.key());
            freshCount += item.value().numel();
        }
    // Missing buffers are allowed as well but stay out of the returned number, which counts
    // parameters only.
    for (const auto& item : model.named_buffers(true))
        if (weights.count(item.key()) == 0)
            fresh.push_back(item.key());
    pexora::loadStateDict(model, weights, fresh);

    // Zeroing in place a parameter that requires gradients throws unless gradient recording is
    // off.
    torch::NoGradGuard noGrad;
    for (const auto& item : model.named_modules())
    {
        const auto stack = std::dynamic_pointer_cast<pexora::TransformerStack>(item.value());
        if (!stack)
            continue;
        for (std::size_t i = 0; i < stack->layers->size(); ++i)
        {
            // The root module has an empty name and must not add a leading dot. The closing dot
            // keeps "layers.1." from matching "layers.10.". With layers 0 to 5 saved and 8 in the
            // stack, layers 6 and 7 get silenced.
            const auto pairName = (item.key().empty() ? "" : item.key() + ".") + "layers." + std::to_string(i) + ".";
            if (checkpointHasPrefix(weights, pairName))
                continue;
            for (const auto& branch : stack->layers[i]->children())
                zeroLastLinear(*branch);
        }
    }
    return freshCount;
}
}
