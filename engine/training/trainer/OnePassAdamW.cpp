/*
 * Decides whether an AdamW step may work on raw float pointers, by checking options, parameters,
 * gradients and stored moments in turn. The first mismatch ends the search with false, and nothing
 * is changed.
 */
#include "training/trainer/OnePassAdamW.h"

namespace pexora
{
bool plainFloat32(const torch::Tensor& tensor)
{
    return tensor.defined() && tensor.device().is_cpu() && tensor.scalar_type() == torch::kFloat32
           && tensor.is_contiguous() && !tensor.is_sparse();
}

bool stepsInOnePass(torch::optim::AdamW& optimizer,
                    const std::function<bool(const torch::Tensor& parameter)>& alsoNeeded)
{
    for (const auto& group : optimizer.param_groups())
    {
        if (static_cast<const torch::optim::AdamWOptions&>(group.options()).amsgrad())
            return false;
        for (const auto& parameter : group.params())
        {
            // A parameter without a gradient isn't stepped, so its layout doesn't matter.
            if (!parameter.grad().defined())
                continue;
            if (!plainFloat32(parameter) || !plainFloat32(parameter.grad()))
                return false;
            // The library keys its state by the tensor implementation's address as text. Before a
            // parameter's first step there is no entry, which counts as plain.
            const auto found = optimizer.state().find(c10::guts::to_string(parameter.unsafeGetTensorImpl()));
            if (found != optimizer.state().end())
            {
                const auto& state = static_cast<const torch::optim::AdamWParamState&>(*found->second);
                if (!plainFloat32(state.exp_avg()) || !plainFloat32(state.exp_avg_sq()))
                    return false;
            }
            if (alsoNeeded && !alsoNeeded(parameter))
                return false;
        }
    }
    return true;
}
}
