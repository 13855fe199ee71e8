/*
 * Spreads gradient clipping, the AdamW step and the weight average's update over several shards,
 * with whole parameters as the unit of work. balance assigns each parameter to one shard, so
 * shards write to separate tensors and need no locks. For the step, every shard has an AdamW of
 * its own over its share of the parameters; the moments live in the caller's optimiser and are
 * lent to the shards for the length of one step. With a count below 2 the work goes straight to
 * the plain library or average call.
 */
#include "training/trainer/ShardedUpdate.h"

#include "training/trainer/OnePassAdamW.h"
#include "training/trainer/ShardedStep.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pexora
{
namespace
{
// An AdamW step as the library takes it, each parameter's second moment,
// weight decay and update in one pass over its values: the library's step
// runs nine tensor operations (and their scalars' conversions) per
// parameter, each a pass over memory.
void onePassStep(torch::optim::AdamW& optimizer)
{
    // Decided for this optimiser alone, so one shard may fall back to the library's step while the
    // others take the single pass.
    if (!stepsInOnePass(optimizer))
    {
        optimizer.step();
        return;
    }
    torch::NoGradGuard noGradient;
    for (auto& group : optimizer.param_groups())
    {
        const auto& options = static_cast<const torch::optim::AdamWOptions&>(group.options());
        for (auto& parameter : group.params())
        {
            if (!parameter.grad().defined())
                continue;
            const auto key = c10::guts::to_string(parameter.unsafeGetTensorImpl());
            auto found = optimizer.state().find(key);
            if (found == optimizer.state().end())
            {
                // The first gradient creates zero moments at step 0. In a shard's optimiser the
                // new entry is handed to the caller's optimiser along with the others.
                auto state = std::make_unique<torch::optim::AdamWParamState>();
                state->step(0);
                state->exp_avg(torch::zeros_like(parameter, torch::MemoryFormat::Preserve));
                state->exp_avg_sq(torch::zeros_like(parameter, torch::MemoryFormat::Preserve));
                found = optimizer.state().emplace(key, std::move(state)).first;
            }
            auto& state = static_cast<torch::optim::AdamWParamState&>(*found->second);
            // Counted up before the corrections are taken: at step 0 both would be 0, and the step
            // size divides by the first.
            state.step(state.step() + 1);
            const auto [beta1, beta2] = options.betas();
            const auto step = static_cast<double>(state.step());
            // At step 1 with betas 0.9 and 0.999 the corrections are 0.1 and 0.001. The moments
            // are then 0.1 g and 0.001 g², so the corrected ratio is about the sign of g and the
            // weight moves by about the learning rate.
            const double correction1 = 1.0 - std::pow(beta1, step), correction2 = 1.0 - std::pow(beta2, step);
            // The scalars as the library's float kernels take them.
            const bool decays = options.weight_decay() != 0.0;
            const auto decay = static_cast<float>(1.0 - options.lr() * options.weight_decay());
            const auto keep2 = static_cast<float>(beta2), take2 = static_cast<float>(1.0 - beta2);
            const auto root2 = static_cast<float>(std::sqrt(correction2));
            const auto eps = static_cast<float>(options.eps());
            const auto stepSize = static_cast<float>(-options.lr() / correction1);
            // The first moment by the library's own kernels, whose fused multiply-add the loop below would
            // not repeat bit for bit.
            state.exp_avg().mul_(beta1).add_(parameter.grad(), 1.0 - beta1);
            auto* w = parameter.data_ptr<float>();
            const auto* g = parameter.grad().data_ptr<float>();
            const auto* m = state.exp_avg().data_ptr<float>();
            auto* v = state.exp_avg_sq().data_ptr<float>();
            const auto count = parameter.numel();
            for (int64_t i = 0; i < count; ++i)
            {
                // Decay shrinks the weight itself and stays out of the moments. With rate 0.001
                // and weight decay 0.01 the weight is multiplied by 0.99999 before the update is
                // added.
                const float weight = decays ? w[i] * decay : w[i];
                const float second = v[i] * keep2 + take2 * g[i] * g[i];
                v[i] = second;
                w[i] = weight + stepSize * m[i] / (std::sqrt(second) / root2 + eps);
            }
            // Written through its pointer: tensors derived from the weight (joined,
            // converted, folded) tell a change by its version.
            parameter.unsafeGetTensorImpl()->bump_version();
        }
    }
}
}

// For sizes 5, 8, 3, 4 and two shards the order is 8, 5, 4, 3, giving index groups {1, 2} and {0,
// 3} with loads 11 and 9. The stable sort and the choice of the first lightest group make the
// result the same for equal input. With fewer sizes than shards some groups stay empty.
std::vector<std::vector<std::size_t>> ShardedUpdate::balance(const std::vector<int64_t>& sizes, int shards)
{
    std::vector<std::vector<std::size_t>> groups(static_cast<std::size_t>(std::max(1, shards)));
    std::vector<int64_t> load(groups.size(), 0);
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    // Largest first, each to the lightest group.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    for (const auto index : order)
    {
        const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        groups[lightest].push_back(index);
        load[lightest] += sizes[index];
    }
    return groups;
}

// Scales all gradients by one common factor, so their joint direction is kept, and returns the
// norm from before the clipping. Parameters without a gradient are left out; if none has one the
// result is 0.
double ShardedUpdate::clipGradientNorm(const std::vector<torch::Tensor>& parameters, double maxNorm) const
{
    if (count < 2)
        return torch::nn::utils::clip_grad_norm_(parameters, maxNorm);
    std::vector<torch::Tensor> gradients;
    for (const auto& parameter : parameters)
        if (parameter.grad().defined())
            gradients.push_back(parameter.grad());
    if (gradients.empty())
        return 0.0;
    std::vector<int64_t> sizes;
    for (const auto& gradient : gradients)
        sizes.push_back(gradient.numel());
    const auto shards = balance(sizes, count);
    // Sized beforehand so that each shard fills its own slots without moving the others'.
    std::vector<torch::Tensor> norms(gradients.size());
    runShards(static_cast<int>(shards.size()), [&](int shard) {
        for (const auto index : shards[static_cast<std::size_t>(shard)])
            norms[index] = gradients[index].norm(2.0);
    });
    // The norms joined in the parameters' order, as the library's clipping does.
    const auto total = norms.size() == 1 ? norms.front() : torch::stack(norms).norm(2.0);
    // Capped at 1, so gradients are only ever shrunk: with maxNorm 1 a total of 4 gives about
    // 0.25, a total of 0.5 gives 1. The small addend keeps a zero norm from dividing.
    const auto factor = torch::clamp(maxNorm / (total + 1e-6), c10::nullopt, 1.0);
    runShards(static_cast<int>(shards.size()), [&](int shard) {
        for (const auto index : shards[static_cast<std::size_t>(shard)])
            gradients[index].mul_(factor);
    });
    return total.item<double>();
}

// Builds one optimiser per non-empty shard. The tensors in it are handles to the same parameters,
// so a step through a part changes the network's own weights.
void ShardedUpdate::buildParts(torch::optim::AdamW& optimizer, const std::vector<const void*>& layout)
{
    struct Place
    {
        std::size_t group;
        torch::Tensor parameter;
    };
    std::vector<Place> places;
    std::vector<int64_t> sizes;
    for (std::size_t g = 0; g < optimizer.param_groups().size(); ++g)
        for (const auto& parameter : optimizer.param_groups()[g].params())
        {
            places.push_back({ g, parameter });
            sizes.push_back(parameter.numel());
        }
    parts.clear();
    for (const auto& shard : balance(sizes, count))
    {
        std::vector<std::vector<torch::Tensor>> grouped(optimizer.param_groups().size());
        Part part;
        for (const auto index : shard)
        {
            grouped[places[index].group].push_back(places[index].parameter);
            part.keys.push_back(c10::guts::to_string(places[index].parameter.unsafeGetTensorImpl()));
        }
        std::vector<torch::optim::OptimizerParamGroup> groups;
        for (std::size_t g = 0; g < grouped.size(); ++g)
            if (!grouped[g].empty())
            {
                groups.emplace_back(grouped[g], optimizer.param_groups()[g].options().clone());
                // Groups without a parameter in this shard are skipped, so the part's numbering
                // differs from the caller's. With parameters from groups 0 and 2, the part's group
                // 1 stands for the caller's group 2.
                part.groups.push_back(g);
            }
        if (groups.empty())
            continue;
        part.optimizer = std::make_unique<torch::optim::AdamW>(
            groups, static_cast<const torch::optim::AdamWOptions&>(optimizer.defaults()));
        parts.push_back(std::move(part));
    }
    // Recorded last: if building throws, the layouts still differ and the next step builds again.
    partsLayout = layout;
}

// While this runs, the caller's optimiser is without the state it lent out, so nothing else may
// step, save or read it until the call returns. The parts are shared too, which rules out two
// calls at once on one object.
void ShardedUpdate::step(torch::optim::Optimizer& optimizer)
{
    auto* adamw = dynamic_cast<torch::optim::AdamW*>(&optimizer);
    if (count < 2 || adamw == nullptr)
    {
        optimizer.step();
        return;
    }
    std::vector<const void*> layout;
    for (const auto& group : adamw->param_groups())
    {
        for (const auto& parameter : group.params())
            layout.push_back(parameter.unsafeGetTensorImpl());
        // The null marks a group's end. Without it, moving a parameter from the end of one group
        // to the start of the next would go unnoticed.
        layout.push_back(nullptr);
    }
    // Comparing addresses is enough because the parts hold their parameters, whose addresses can't
    // be reused meanwhile.
    if (layout != partsLayout)
        buildParts(*adamw, layout);
    // Each shard takes its parameters' state and the groups' current options
    // (a schedule changes the rate) for the step, and hands the state back.
    auto& state = adamw->state();
    for (auto& part : parts)
    {
        for (std::size_t i = 0; i < part.groups.size(); ++i)
            part.optimizer->param_groups()[i].set_options(adamw->param_groups()[part.groups[i]].options().clone());
        // A parameter not stepped so far has no entry, and its shard creates one when it has a
        // gradient. Moved entries are erased, as they would otherwise stay behind as null
        // pointers.
        for (const auto& key : part.keys)
            if (auto found = state.find(key); found != state.end())
            {
                part.optimizer->state()[key] = std::move(found->second);
                state.erase(found);
            }
    }
    // The failure is held until the moments are back with the caller; thrown at once, it would
    // leave them in the parts. runShards returns only when every shard has ended, so none still
    // uses them.
    std::exception_ptr failure;
    try
    {
        runShards(static_cast<int>(parts.size()),
                  [&](int shard) { onePassStep(*parts[static_cast<std::size_t>(shard)].optimizer); });
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    for (auto& part : parts)
    {
        for (auto& [key, value] : part.optimizer->state())
            state[key] = std::move(value);
        part.optimizer->state().clear();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The indices from balance refer to the order of average.parameters(), and each entry's network
// parameter is looked up by name. Each index lies in one shard, so every average is updated once
// per call.
void ShardedUpdate::update(WeightAverage& average, torch::nn::Module& network) const
{
    if (count < 2)
    {
        average.update(network);
        return;
    }
    const auto current = network.named_parameters();
    std::vector<int64_t> sizes;
    for (const auto& item : average.parameters())
        sizes.push_back(item.second.numel());
    const auto shards = balance(sizes, count);
    runShards(static_cast<int>(shards.size()), [&](int shard) {
        torch::NoGradGuard noGradient;
        for (const auto index : shards[static_cast<std::size_t>(shard)])
            average.updateOne(index, current[average.parameters()[index].first]);
    });
}
}
