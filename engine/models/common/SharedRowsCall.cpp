/*
 * Splits a layer's input rows into pieces that run on several threads, and makes the whole look
 * like one node to autograd. The public calls choose where pieces start and take a plain call when
 * nothing is to be recorded or split. Otherwise the node's forward records one small graph per
 * piece on detached leaves, and its backward runs those graphs and gathers the leaves' gradients.
 * The layer's own weights are no arguments of the node: their gradients accumulate while the
 * pieces' graphs run.
 */
#include "models/common/SharedRowsCall.h"

#include "models/common/SharedWork.h"

#include <algorithm>
#include <numeric>

namespace pexora
{
namespace
{
// Where each part starts along `dim` once they are joined.
std::vector<int64_t> firstRowsOfParts(const std::vector<torch::Tensor>& parts, int64_t dim)
{
    // Parts of 3, 2 and 4 rows start at 0, 3 and 5.
    std::vector<int64_t> firsts;
    int64_t rows = 0;
    for (const auto& part : parts)
    {
        firsts.push_back(rows);
        rows += part.size(dim);
    }
    return firsts;
}

// The pieces' values joined along `dim`, each piece's copied by the helpers.
torch::Tensor joinedByPieces(const std::vector<torch::Tensor>& parts, int64_t dim)
{
    auto sizes = parts.front().sizes().vec();
    const auto firsts = firstRowsOfParts(parts, dim);
    // The last start plus the last part's size is the joined length (5 + 4 = 9), so there must be
    // at least one part.
    sizes[static_cast<std::size_t>(dim)] = firsts.back() + parts.back().size(dim);
    auto joined = torch::empty(sizes, parts.front().options().requires_grad(false));
    shareWork(static_cast<int>(parts.size()), [&](int k) {
        const auto& part = parts[static_cast<std::size_t>(k)];
        // The slices do not overlap, so pieces can copy at once. The joined result carries none of
        // the pieces' graphs; those stay with the saved outputs.
        joined.narrow(dim, firsts[static_cast<std::size_t>(k)], part.size(dim)).copy_(part.detach());
    });
    return joined;
}

class SharedRows : public torch::autograd::Function<SharedRows>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input,
                                 at::TensorList shared, const RowsLayer* layer, int64_t dim, int64_t outputDim,
                                 const std::vector<int64_t>* firsts)
    {
        const auto rows = input.size(dim);
        const auto pieces = static_cast<int64_t>(firsts->size());
        // One past the last piece reads as the row count, which gives the last piece its length:
        // starts 0, 3, 6 over 10 rows make counts of 3, 3 and 4.
        const auto pieceFirst = [&](int64_t k) { return k < pieces ? (*firsts)[static_cast<std::size_t>(k)] : rows; };
        // Detached so that a piece's graph ends at its leaf and does not run on into the caller's
        // graph.
        const auto source = input.detach();
        // One leaf of each shared tensor for all pieces: their gradients add up in it.
        std::vector<torch::Tensor> sharedLeaves;
        for (const auto& tensor : shared)
            sharedLeaves.push_back(tensor.requires_grad() ? tensor.detach().requires_grad_(true) : tensor.detach());
        std::vector<torch::Tensor> leaves(static_cast<std::size_t>(pieces));
        std::vector<torch::Tensor> outputs(static_cast<std::size_t>(pieces));
        shareWork(static_cast<int>(pieces), [&](int k) {
            const auto first = pieceFirst(k), count = pieceFirst(k + 1) - first;
            // Autograd runs a custom function's forward with recording off, and the helpers take
            // over that mode, so each piece turns it on for itself.
            torch::AutoGradMode recorded(true);
            auto& leaf = leaves[static_cast<std::size_t>(k)];
            leaf = source.narrow(dim, first, count).requires_grad_(input.requires_grad());
            outputs[static_cast<std::size_t>(k)] = (*layer)(leaf, first, count, sharedLeaves);
        });
        ctx->saved_data["leaves"] = leaves;
        ctx->saved_data["shared"] = sharedLeaves;
        // The saved outputs keep the pieces' graphs alive until the backward.
        ctx->saved_data["outputs"] = outputs;
        ctx->saved_data["dim"] = dim;
        ctx->saved_data["output_dim"] = outputDim;
        ctx->saved_data["firsts"] = *firsts;
        ctx->saved_data["input_sizes"] = input.sizes().vec();
        return joinedByPieces(outputs, outputDim);
    }

    static torch::autograd::tensor_list backward(torch::autograd::AutogradContext* ctx,
                                                 torch::autograd::tensor_list gradients)
    {
        const auto leaves = ctx->saved_data["leaves"].toTensorVector();
        const auto outputs = ctx->saved_data["outputs"].toTensorVector();
        const auto shared = ctx->saved_data["shared"].toTensorVector();
        const auto dim = ctx->saved_data["dim"].toInt();
        const auto outputDim = ctx->saved_data["output_dim"].toInt();
        const auto leafFirsts = ctx->saved_data["firsts"].toIntVector();
        const auto inputSizes = ctx->saved_data["input_sizes"].toIntVector();
        // The graphs now live only in the locals above and go when this call returns, so the node
        // can be run backward once.
        ctx->saved_data.clear();
        const auto& gradient = gradients[0];
        // Taken from the outputs, since a layer may return another number of rows than it was
        // given.
        const auto firsts = firstRowsOfParts(outputs, outputDim);
        // Each piece writes its rows' gradient into the input's itself.
        torch::Tensor inputGradient;
        if (leaves.front().requires_grad())
            inputGradient = torch::empty(inputSizes, leaves.front().options());
        shareWork(static_cast<int>(outputs.size()), [&](int k) {
            const auto index = static_cast<std::size_t>(k);
            const auto& output = outputs[index];
            // An output that depends on nothing with gradients has no graph to run.
            if (output.requires_grad())
                torch::autograd::backward({ output },
                                          { gradient.narrow(outputDim, firsts[index], output.size(outputDim)) });
            if (!inputGradient.defined())
                return;
            const auto& leaf = leaves[index];
            auto rows = inputGradient.narrow(dim, leafFirsts[index], leaf.size(dim));
            // A leaf the output did not depend on has no gradient; its rows must still be written,
            // as the tensor was allocated without values.
            if (leaf.grad().defined())
                rows.copy_(leaf.grad());
            else
                rows.zero_();
        });
        // Autograd matches these by position to forward's arguments: the input, each shared
        // tensor, then the four that are not tensors.
        torch::autograd::tensor_list out { inputGradient };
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
    // No more pieces than rows, so none is empty. Ten rows in 4 pieces start at 0, 2, 5 and 7; no
    // rows give no starts and thus a plain call.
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
    // The addresses are read only during this call: the node saves a copy of the starts and does
    // not keep the layer.
    return SharedRows::apply(input, at::TensorList(inputs), &layer, dim, outputDim, &pieceFirsts);
}

std::vector<int64_t> firstRowsOfEqualCost(const std::vector<int64_t>& costs, int64_t pieces)
{
    const auto rows = static_cast<int64_t>(costs.size());
    const auto total = std::accumulate(costs.begin(), costs.end(), int64_t { 0 });
    std::vector<int64_t> firsts { 0 };
    int64_t done = 0;
    // Stopping before the last row keeps each start below the row count.
    for (int64_t k = 0; k + 1 < rows && static_cast<int64_t>(firsts.size()) < pieces; ++k)
    {
        done += costs[static_cast<std::size_t>(k)];
        // A cut falls once the running cost reaches the next equal share, compared without
        // division. Costs 4, 1, 1, 2 in 2 pieces cut after the first row (4 * 2 >= 8 * 1); costs
        // 1, 1, 1, 5 never reach the share before the last row and stay one piece.
        if (done * pieces >= total * static_cast<int64_t>(firsts.size()))
            firsts.push_back(k + 1);
    }
    return firsts;
}
}
