#include "train/NetworkGrowth.h"

#include "models/common/CheckpointLoader.h"
#include "models/roformer/BandMaskEstimator.h"
#include "models/roformer/ScaledL2Norm.h"
#include "models/roformer/TransformerStack.h"

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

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

// A saved tensor fits a wider network's when it has the same rank and no
// axis is longer than the network's.
bool fitsWidened(const torch::Tensor& saved, const torch::Tensor& grown)
{
    if (saved.dim() != grown.dim() || saved.sizes() == grown.sizes())
        return false;
    for (int64_t axis = 0; axis < saved.dim(); ++axis)
        if (saved.size(axis) > grown.size(axis))
            return false;
    return true;
}

// The saved values fill the leading block. New output rows start at zero, so
// every new channel starts at zero and changes nothing downstream; new input
// columns keep their fresh values, which multiply those zeros for now and
// carry the gradient that lets the new channels grow.
void placeWidened(torch::Tensor& grown, const torch::Tensor& saved)
{
    grown.narrow(0, saved.size(0), grown.size(0) - saved.size(0)).zero_();
    auto block = grown;
    for (int64_t axis = 0; axis < saved.dim(); ++axis)
        block = block.narrow(axis, 0, saved.size(axis));
    block.copy_(saved);
}

// Scale of the first layer of a deepened band head: small enough that tanh is
// nearly linear over the normalised tokens, large enough that the second
// layer, the saved one divided by it, still learns at the optimiser's pace.
constexpr double deepenedHeadScale = 0.1;

// A band head the checkpoint holds as one linear layer, in a network whose
// head is linear -> tanh -> linear.
struct DeepenedHead
{
    std::string prefix; // "...band_heads.<band>.0."
    torch::nn::Linear first, second;
    torch::Tensor weight, bias;
};

std::vector<DeepenedHead> deepenedHeads(torch::nn::Module& model, pexora::CheckpointTensors& weights)
{
    std::vector<DeepenedHead> heads;
    for (const auto& item : model.named_modules())
    {
        const auto estimator = std::dynamic_pointer_cast<pexora::BandMaskEstimator>(item.value());
        if (!estimator)
            continue;
        for (std::size_t band = 0; band < estimator->band_heads->size(); ++band)
        {
            const auto layers = estimator->perceptronLayers(band);
            if (layers.size() != 3)
                continue;
            auto first = std::dynamic_pointer_cast<torch::nn::LinearImpl>(layers[0]);
            auto second = std::dynamic_pointer_cast<torch::nn::LinearImpl>(layers[2]);
            const auto prefix =
                (item.key().empty() ? "" : item.key() + ".") + "band_heads." + std::to_string(band) + ".0.";
            const auto weight = weights.find(prefix + "0.weight");
            const auto bias = weights.find(prefix + "0.bias");
            if (!first || !second || weight == weights.end() || bias == weights.end()
                || weights.count(prefix + "2.weight") || weight->second.dim() != 2
                || weight->second.size(0) != second->weight.size(0) || weight->second.size(1) != first->weight.size(1)
                || first->weight.size(0) < first->weight.size(1))
                continue;
            heads.push_back(
                { prefix, torch::nn::Linear(first), torch::nn::Linear(second), weight->second, bias->second });
            weights.erase(weight);
            weights.erase(bias);
        }
    }
    return heads;
}

// The first layer passes the tokens on, scaled down, through its leading
// units; the second undoes the scale. Further hidden units keep their fresh
// input rows and start with zero output columns, as a wider network's do.
void placeDeepened(const DeepenedHead& head)
{
    const auto width = head.first->weight.size(1);
    head.first->weight.narrow(0, 0, width).copy_(torch::eye(width) * deepenedHeadScale);
    head.first->bias.narrow(0, 0, width).zero_();
    head.second->weight.zero_();
    head.second->weight.narrow(1, 0, width).copy_(head.weight / deepenedHeadScale);
    head.second->bias.copy_(head.bias);
}
}

int64_t growFromCheckpoint(torch::nn::Module& model, const std::filesystem::path& checkpoint)
{
    auto weights = pexora::readCheckpoint(checkpoint.string());
    // 16-bit weights are widened once, so the growth below computes in float32.
    for (auto& [name, tensor] : weights)
        if (tensor.scalar_type() == torch::kHalf || tensor.scalar_type() == torch::kBFloat16)
            tensor = tensor.to(torch::kFloat);
    std::vector<std::string> fresh;
    int64_t freshCount = 0;
    const auto deepened = deepenedHeads(model, weights);
    std::set<std::string> deepenedNames;
    for (const auto& head : deepened)
    {
        for (const auto* name : { "0.weight", "0.bias", "2.weight", "2.bias" })
            deepenedNames.insert(head.prefix + name);
        freshCount +=
            head.first->weight.numel() + head.first->bias.numel() + head.second->weight.numel() - head.weight.numel();
    }
    std::map<std::string, torch::Tensor> widened;
    for (const auto& item : model.named_parameters(true))
    {
        if (deepenedNames.count(item.key()) != 0)
            continue;
        const auto saved = weights.find(item.key());
        if (saved == weights.end())
        {
            fresh.push_back(item.key());
            freshCount += item.value().numel();
        }
        else if (fitsWidened(saved->second, item.value()))
        {
            fresh.push_back(item.key());
            freshCount += item.value().numel() - saved->second.numel();
            widened[item.key()] = saved->second;
            weights.erase(saved);
        }
    }
    fresh.insert(fresh.end(), deepenedNames.begin(), deepenedNames.end());
    for (const auto& item : model.named_buffers(true))
        if (weights.count(item.key()) == 0)
            fresh.push_back(item.key());
    pexora::loadStateDict(model, weights, fresh);

    torch::NoGradGuard noGrad;
    // A wider norm multiplies by a larger sqrt(width): its gains shrink to
    // match, and the new channels' keep theirs (a zero gain would cut them off).
    for (const auto& item : model.named_modules())
        if (const auto norm = std::dynamic_pointer_cast<pexora::ScaledL2Norm>(item.value()))
        {
            const auto saved = widened.find((item.key().empty() ? "" : item.key() + ".") + "gain");
            if (saved == widened.end())
                continue;
            norm->gain.narrow(0, 0, saved->second.size(0)).copy_(saved->second);
            norm->gain.mul_(std::sqrt((double) saved->second.size(0) / (double) norm->gain.size(0)));
            widened.erase(saved);
        }
    for (auto& item : model.named_parameters(true))
        if (const auto saved = widened.find(item.key()); saved != widened.end())
            placeWidened(item.value(), saved->second);
    for (const auto& head : deepened)
        placeDeepened(head);
    for (const auto& item : model.named_modules())
    {
        const auto stack = std::dynamic_pointer_cast<pexora::TransformerStack>(item.value());
        if (!stack)
            continue;
        for (std::size_t i = 0; i < stack->layers->size(); ++i)
        {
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
