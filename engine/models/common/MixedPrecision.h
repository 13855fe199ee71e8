#pragma once

#include <torch/torch.h>

namespace pexora
{
// Whether this CPU runs bfloat16 matrix products natively: AMX with its
// bfloat16 unit, or AVX-512 BF16, each with the operating system saving the
// registers it needs. Found once, at the first call.
bool cpuHasBfloat16Products();

// Whether a job on `device` with the configuration's mixed-precision flag
// runs its networks' matrix products in bfloat16: on the CPU only where it
// has the instructions; float32 otherwise.
bool bfloat16ProductsFor(bool mixedPrecisionFlag, const torch::Device& device);

// The mixed-precision context on the CPU: while it is active and enabled,
// the tensor library runs matrix products (linear layers, batched products,
// convolutions) in bfloat16 and caches each weight's converted copy until
// the outermost context ends. Thread-local, as the library's state is.
class MixedPrecisionContext
{
public:
    explicit MixedPrecisionContext(bool enabled);
    ~MixedPrecisionContext();
    MixedPrecisionContext(const MixedPrecisionContext&) = delete;
    MixedPrecisionContext& operator=(const MixedPrecisionContext&) = delete;

private:
    bool enabled;
    bool wasEnabled;
    at::ScalarType previousType;
};

// Steps that stay float32 inside a mixed-precision context (spectrogram
// transforms, complex views, norms, masks): products inside run in float32.
class Float32Section
{
public:
    Float32Section();
    ~Float32Section();
    Float32Section(const Float32Section&) = delete;
    Float32Section& operator=(const Float32Section&) = delete;

private:
    bool wasEnabled;
};

// Converts the weights and biases of every linear layer in `module` to
// bfloat16; norms and other parameters keep their type.
void convertLinearLayersToBfloat16(torch::nn::Module& module);

// Whether matrix products on the calling thread now run in bfloat16.
bool bfloat16ProductsActive();

// x in float32 when a bfloat16 product made it; otherwise x itself.
torch::Tensor float32IfReduced(const torch::Tensor& x);
}
