/*
 * Trades compute for memory in back-propagation: the forward pass saves the input and random
 * state, and the backward pass runs the layer a second time to build the graph it needs. The
 * public function decides whether that is needed at all, then hands the layer's address to the
 * autograd node.
 */
#include "models/common/ActivationCheckpoint.h"

#include <ATen/CPUGeneratorImpl.h>

namespace pexora
{
namespace
{
using Layer = std::function<torch::Tensor(const torch::Tensor&)>;

class RecomputeInBackward : public torch::autograd::Function<RecomputeInBackward>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input, const Layer* layer)
    {
        ctx->saved_data["layer"] = reinterpret_cast<int64_t>(layer);
        // Taken before the layer runs, since running it may advance the generator.
        ctx->saved_data["random_state"] = at::detail::getDefaultCPUGenerator().get_state();
        ctx->save_for_backward({ input });
        torch::NoGradGuard noGrad;
        return (*layer)(input);
    }

    static torch::autograd::tensor_list backward(torch::autograd::AutogradContext* ctx,
                                                 torch::autograd::tensor_list gradients)
    {
        // The context keeps values, not pointers: forward stored the layer's address as one.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        const auto* layer = reinterpret_cast<const Layer*>(ctx->saved_data["layer"].toInt());
        // Detaching makes a fresh leaf, so the inner backward stops here and leaves the input's
        // gradient in `grad()`.
        auto input = ctx->get_saved_variables()[0].detach().requires_grad_(true);
        auto generator = at::detail::getDefaultCPUGenerator();
        const auto current = generator.get_state();
        generator.set_state(ctx->saved_data["random_state"].toTensor());
        torch::Tensor output;
        {
            // Autograd normally runs backward functions with grad mode off, and the second run
            // must record a graph.
            torch::AutoGradMode enable(true);
            output = (*layer)(input);
        }
        generator.set_state(current);
        torch::autograd::backward({ output }, { gradients[0] });
        // One entry per argument of forward; the layer pointer has no gradient.
        return { input.grad(), torch::Tensor() };
    }
};
}

torch::Tensor checkpointedCall(const Layer& layer, const torch::Tensor& input)
{
    if (!torch::GradMode::is_enabled())
        return layer(input);
    // The input must take part in autograd, or the layer's own weights would
    // never receive gradients.
    auto tracked = input.requires_grad() ? input : input.detach().requires_grad_(true);
    return RecomputeInBackward::apply(tracked, &layer);
}
}
