/*
 * Probes the processor once for bfloat16 instructions and switches the tensor library's per-thread
 * autocast state through scope objects. MixedPrecisionContext turns bfloat16 products on and a
 * Float32Section inside it suspends them. Their destructors put back the on/off state the
 * constructors found, so the objects must end in reverse order on the thread that made them.
 * convertLinearLayersToBfloat16 belongs before the context, which disables the library's cache of
 * converted weights.
 */
#include "models/common/MixedPrecision.h"

#include <cpuid.h>

#include <ATen/autocast_mode.h>

namespace pexora
{
namespace
{
unsigned long long enabledRegisterState()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // xgetbv is an illegal instruction unless OSXSAVE is set, so the bit is tested first; the 0
    // returned otherwise fails both state masks below.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE))
        return 0;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

bool detectBfloat16Products()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    // The second query overwrites a to d, so the first one's answers are kept. Here a holds the
    // highest subleaf, and leaf71a stays 0 when subleaf 1 does not exist.
    const unsigned subleaves = a, leaf7b = b, leaf7d = d;
    unsigned leaf71a = 0;
    if (subleaves >= 1)
    {
        __cpuid_count(7, 1, a, b, c, d);
        leaf71a = a;
    }
    const auto state = enabledRegisterState();
    // XCR0: SSE, AVX, opmask, upper ZMM halves, upper ZMM registers; tile
    // configuration and tile data.
    const bool avx512State = (state & 0xE6) == 0xE6;
    const bool amxState = (state & 0x60000) == 0x60000;
    const bool avx512bf16 = (leaf7b & (1u << 16)) && (leaf71a & (1u << 5)); // AVX-512 F and BF16
    const bool amxBf16 = (leaf7d & (1u << 22)) && (leaf7d & (1u << 24));    // AMX-BF16 and AMX-TILE
    return (avx512bf16 && avx512State) || (amxBf16 && amxState && avx512State);
}
}

bool cpuHasBfloat16Products()
{
    static const bool found = detectBfloat16Products();
    return found;
}

bool bfloat16ProductsFor(bool mixedPrecisionFlag, const torch::Device& device)
{
    return mixedPrecisionFlag && device.is_cpu() && cpuHasBfloat16Products();
}

MixedPrecisionContext::MixedPrecisionContext(bool enabled_)
    : enabled(enabled_), wasEnabled(at::autocast::is_cpu_enabled()),
      previousType(at::autocast::get_autocast_cpu_dtype())
{
    if (!enabled)
        return;
    at::autocast::set_autocast_cpu_dtype(at::kBFloat16);
    at::autocast::set_cpu_enabled(true);
    at::autocast::increment_nesting();
    // The weights are converted once beforehand; the library's cache of
    // converted tensors is per thread and would outlive them on the pool's.
    at::autocast::set_autocast_cache_enabled(false);
}

MixedPrecisionContext::~MixedPrecisionContext()
{
    if (!enabled)
        return;
    // With two nested enabled contexts the depth goes 1, 2: the inner destructor gets 1 and leaves
    // the cache off, the outer gets 0, clears it and turns it on again.
    if (at::autocast::decrement_nesting() == 0)
    {
        at::autocast::clear_cache();
        at::autocast::set_autocast_cache_enabled(true);
    }
    at::autocast::set_cpu_enabled(wasEnabled);
    at::autocast::set_autocast_cpu_dtype(previousType);
}

Float32Section::Float32Section() : wasEnabled(at::autocast::is_cpu_enabled())
{
    // Only a section that found autocast on switches it, so of several nested sections the
    // outermost alone turns it back on.
    if (wasEnabled)
        at::autocast::set_cpu_enabled(false);
}

Float32Section::~Float32Section()
{
    if (wasEnabled)
        at::autocast::set_cpu_enabled(true);
}

void convertLinearLayersToBfloat16(torch::nn::Module& module)
{
    torch::NoGradGuard noGrad;
    for (const auto& child : module.modules())
        if (auto* linear = dynamic_cast<torch::nn::LinearImpl*>(child.get()))
        {
            // set_data swaps the contents beneath the existing parameter, so its registration in
            // the module stays valid.
            linear->weight.set_data(linear->weight.to(at::kBFloat16));
            if (linear->bias.defined())
                linear->bias.set_data(linear->bias.to(at::kBFloat16));
        }
}

bool bfloat16ProductsActive()
{
    return at::autocast::is_cpu_enabled() && at::autocast::get_autocast_cpu_dtype() == at::kBFloat16;
}

torch::Tensor float32IfReduced(const torch::Tensor& x)
{
    if (x.defined() && (x.scalar_type() == at::kBFloat16 || x.scalar_type() == at::kHalf))
        return x.to(at::kFloat);
    return x;
}
}
