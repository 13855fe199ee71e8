#pragma once

#include <torch/torch.h>

namespace pexora
{
// Unit-length normalisation along the last axis, times sqrt(width) and a
// learned per-feature gain: a root-mean-square norm.
class ScaledL2Norm : public torch::nn::Module
{
public:
    explicit ScaledL2Norm(int64_t width);
    torch::Tensor forward(const torch::Tensor& x);

    // sqrt(width) x gain: what multiplies the unit-length vectors. A linear
    // layer that reads the norm's output may take it into its weights and
    // read unitRows(x) instead.
    torch::Tensor outputGain() const;

    double scale;
    torch::Tensor gain;
};

// Unit-length vectors along the last axis; zero vectors stay zero.
torch::Tensor l2norm(const torch::Tensor& x);

// x divided by its length along the last axis (at least 1e-12, so zero
// vectors stay zero): one reduction and one scaling pass.
torch::Tensor unitRows(const torch::Tensor& x);

// A linear layer applied to the output of `norm` on x, with the norm's gain
// moved into the layer's weights: one pass less over the activations.
torch::Tensor linearAfterNorm(const ScaledL2Norm& norm, const torch::Tensor& x, const torch::Tensor& weight,
                              const torch::Tensor& bias = {});

// A linear layer's weight with the gain of the norm before it folded in.
torch::Tensor foldedNormGain(const ScaledL2Norm& norm, const torch::Tensor& weight);

// linearAfterNorm with a weight that foldedNormGain made.
torch::Tensor linearAfterNormFolded(const torch::Tensor& x, const torch::Tensor& foldedWeight,
                                    const torch::Tensor& bias = {});
// The same with the folded weight given input-major, (in, out), as one
// product of rows with the bias, if any, added by it (not zeroed memory
// and a pass more): contiguous, the BLAS runs that layout faster at some
// widths than a linear layer's (out, in).
torch::Tensor productAfterNormFolded(const torch::Tensor& x, const torch::Tensor& weightByInput,
                                     const torch::Tensor& bias = {});
}
