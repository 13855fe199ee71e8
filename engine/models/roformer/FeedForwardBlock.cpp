/*
 * Runs a feed-forward step of norm, expansion, GELU and contraction, and can hand back either its
 * result or its input with that result added. The private hidden() does everything up to the
 * activation for each public entry point, which then finishes with the contraction in its own way.
 * The two residual entry points ask contractsOntoResidual() whether the contraction may accumulate
 * directly, and otherwise go through forward().
 */
#include "models/roformer/FeedForwardBlock.h"

#include "models/common/GeluInPlace.h"
#include "models/common/MixedPrecision.h"

namespace pexora
{
FeedForwardBlock::FeedForwardBlock(int64_t width, double multiplier, double dropout_prob)
{
    // The product is cut towards zero: width 10 with multiplier 1.25 gives 12, not 13.
    const auto inner = static_cast<int64_t>(static_cast<double>(width) * multiplier);
    net = std::make_shared<LayerSequence>();
    norm = net->append(std::make_shared<ScaledL2Norm>(width));
    expand = net->appendHolder(torch::nn::Linear(width, inner));
    activation = net->appendHolder(torch::nn::GELU());
    innerDropout = net->appendHolder(torch::nn::Dropout(dropout_prob));
    contract = net->appendHolder(torch::nn::Linear(inner, width));
    outerDropout = net->appendHolder(torch::nn::Dropout(dropout_prob));
    // Only the sequence is registered, so each parameter appears once, under `net`; the other
    // members are handles to the same layers.
    register_module("net", net);
}

// The steps of `net` in order, the norm's gain carried by the first linear layer.
torch::Tensor FeedForwardBlock::forward(const torch::Tensor& x)
{
    return outerDropout(contract(innerDropout(hidden(x))));
}

torch::Tensor FeedForwardBlock::hidden(const torch::Tensor& x)
{
    const auto weight = expandWeight.get({ expand->weight, norm->gain }, [&] {
        return std::vector<torch::Tensor> { foldedNormGain(*norm, expand->weight) };
    });
    if (!at::GradMode::is_enabled() && !bfloat16ProductsActive() && expand->bias.defined())
    {
        auto product = productAfterNormFolded(x, weight.front().t(), expand->bias);
        // On one thread (a piece of the stack's tokens) the unit runs in place
        // over the fresh product, while it is still in the cache.
        if (geluInPlaceRuns() && activation->options.approximate() == "none" && product.is_contiguous()
            && product.scalar_type() == torch::kFloat32 && product.device().is_cpu()
            && (at::in_parallel_region() || at::get_num_threads() == 1))
        {
            // The pointer walk over numel() floats relies on the contiguous float32 CPU tensor
            // demanded above; other products go through the module.
            geluInPlace(product.data_ptr<float>(), product.numel());
            return product;
        }
        return activation(product);
    }
    return activation(linearAfterNormFolded(x, weight.front(), expand->bias));
}

bool FeedForwardBlock::contractsOntoResidual() const
{
    // Training is excluded because the outer dropout would have to act on the product before it is
    // summed; in evaluation both dropouts pass values through, so skipping them changes nothing.
    return !at::GradMode::is_enabled() && !is_training() && !bfloat16ProductsActive() && contract->bias.defined();
}

void FeedForwardBlock::addTo(torch::Tensor& x)
{
    if (!contractsOntoResidual())
    {
        x.add_(forward(x));
        return;
    }
    // Taken before x changes, since the bias added next would otherwise enter the norm's input.
    const auto inner = hidden(x);
    x.add_(contract->bias);
    // Tokens become the rows of one matrix, 2 x 3 x 8 turning into 6 x 8; view() shares x's
    // storage, so the product lands in x itself.
    x.view({ -1, x.size(-1) }).addmm_(inner.reshape({ -1, inner.size(-1) }), contract->weight.t());
}

torch::Tensor FeedForwardBlock::forwardPlusInput(const torch::Tensor& x)
{
    if (!contractsOntoResidual())
        return forward(x) + x;
    const auto inner = hidden(x);
    auto sum = torch::empty(x.sizes(), x.options());
    // The bias goes into the new tensor first, leaving x untouched, and the product then
    // accumulates over it.
    at::add_out(sum, x, contract->bias);
    sum.view({ -1, x.size(-1) }).addmm_(inner.reshape({ -1, inner.size(-1) }), contract->weight.t());
    return sum;
}
}
