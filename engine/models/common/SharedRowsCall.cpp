#include "models/common/SharedRowsCall.h"

#include "models/common/SharedWork.h"

#include <algorithm>
#include <numeric>

namespace pexora
{
namespace
{
class SharedRows : public torch::autograd::Function<SharedRows>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input,
                                 at::TensorList shared, const RowsLayer* layer, int64_t dim, int64_t outputDim,
                                 const std::vector<int64_t>* firsts)
    {
        const auto rows = input.size(dim);
        const auto pieces = static_cast<int64_t>(firsts->size());
        const auto pieceFirst = [&](int64_t k) { return k < pieces ? (*firsts)[static_cast<std::size_t>(k)] : rows; };
        const auto source = input.detach();
        // One leaf of each shared tensor for all pieces: their gradients add up in it.
        std::vector<torch::Tensor> sharedLeaves;
        for (const auto& tensor : shared)
            sharedLeaves.push_back(tensor.requires_grad() ? tensor.detach().requires_grad_(true) : tensor.detach());
        std::vector<torch::Tensor> leaves(static_cast<std::size_t>(pieces));
        std::vector<torch::Tensor> outputs(static_cast<std::size_t>(pieces));
        shareWork(static_cast<int>(pieces), [&](int k) {
            const auto first = pieceFirst(k), count = pieceFirst(k + 1) - first;
            torch::AutoGradMode recorded(true);
            auto& leaf = leaves[static_cast<std::size_t>(k)];
            leaf = source.narrow(dim, first, count).requires_grad_(input.requires_grad());
            outputs[static_cast<std::size_t>(k)] = (*layer)(leaf, first, count, sharedLeaves);
        });
        std::vector<torch::Tensor> values;
        for (const auto& output : outputs)
            values.push_back(output.detach());
        ctx->saved_data["leaves"] = leaves;
        ctx->saved_data["shared"] = sharedLeaves;
        ctx->saved_data["outputs"] = outputs;
        ctx->saved_data["dim"] = dim;
        ctx->saved_data["output_dim"] = outputDim;
        return torch::cat(values, outputDim);
    }

    static torch::autograd::tensor_list backward(torch::autograd::AutogradContext* ctx,
                                                 torch::autograd::tensor_list gradients)
    {
        const auto leaves = ctx->saved_data["leaves"].toTensorVector();
        const auto outputs = ctx->saved_data["outputs"].toTensorVector();
        const auto shared = ctx->saved_data["shared"].toTensorVector();
        const auto dim = ctx->saved_data["dim"].toInt();
        const auto outputDim = ctx->saved_data["output_dim"].toInt();
        ctx->saved_data.clear();
        const auto& gradient = gradients[0];
        std::vector<int64_t> firsts;
        int64_t first = 0;
        for (const auto& output : outputs)
        {
            firsts.push_back(first);
            first += output.size(outputDim);
        }
        shareWork(static_cast<int>(outputs.size()), [&](int k) {
            const auto& output = outputs[static_cast<std::size_t>(k)];
            if (output.requires_grad())
                torch::autograd::backward({ output }, { gradient.narrow(outputDim, firsts[static_cast<std::size_t>(k)],
                                                                        output.size(outputDim)) });
        });
        torch::autograd::tensor_list out { torch::Tensor() };
        if (leaves.front().requires_grad())
        {
            std::vector<torch::Tensor> parts;
            for (const auto& leaf : leaves)
                parts.push_back(leaf.grad().defined() ? leaf.grad() : torch::zeros_like(leaf));
            out.front() = torch::cat(parts, dim);
        }
        for (const auto& leaf : shared)
            out.push_back(leaf.grad());
        out.insert(out.end(), 4, torch::Tensor()); // layer, dim, outputDim, firsts
        return out;
    }
};
}

torch::Tensor callOnSharedRows(const RowsLayer& layer, const torch::Tensor& input, int64_t dim, int64_t outputDim,
                               const std::vector<torch::Tensor>& shared)
{
    const auto rows = input.size(dim);
    const auto pieces = std::min<int64_t>(sharedWorkPieces(), rows);
    std::vector<int64_t> firsts;
    for (int64_t k = 0; k < pieces; ++k)
        firsts.push_back(rows * k / pieces);
    return callOnSharedRows(layer, input, dim, outputDim, shared, firsts);
}

torch::Tensor callOnSharedRows(const RowsLayer& layer, const torch::Tensor& input, int64_t dim, int64_t outputDim,
                               const std::vector<torch::Tensor>& shared, const std::vector<int64_t>& pieceFirsts)
{
    if (!torch::GradMode::is_enabled() || pieceFirsts.size() < 2)
        return layer(input, 0, input.size(dim), shared);
    // Something must take part in autograd, or the layer's own weights would
    // never receive gradients: an input without gradients of its own gets an
    // empty tensor beside it that stands in.
    auto inputs = shared;
    if (!input.requires_grad())
        inputs.push_back(torch::empty({ 0 }, input.options().requires_grad(true)));
    return SharedRows::apply(input, at::TensorList(inputs), &layer, dim, outputDim, &pieceFirsts);
}

std::vector<int64_t> firstRowsOfEqualCost(const std::vector<int64_t>& costs, int64_t pieces)
{
    const auto rows = static_cast<int64_t>(costs.size());
    const auto total = std::accumulate(costs.begin(), costs.end(), int64_t { 0 });
    std::vector<int64_t> firsts { 0 };
    int64_t done = 0;
    for (int64_t k = 0; k + 1 < rows && static_cast<int64_t>(firsts.size()) < pieces; ++k)
    {
        done += costs[static_cast<std::size_t>(k)];
        if (done * pieces >= total * static_cast<int64_t>(firsts.size()))
            firsts.push_back(k + 1);
    }
    return firsts;
}
}
