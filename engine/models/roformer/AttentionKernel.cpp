/*
 * Computes dot-product attention by one of three routes: a blocked routine, the library's fused
 * function or an explicit softmax. The constructor checks the library version and chooses kernel
 * switches once; forward picks the route on each call, and flash_attn applies the switches only
 * for the duration of its own fused call. Version comparison and one-time printing support the
 * constructor.
 */
#include "models/roformer/AttentionKernel.h"

#include <ATen/Context.h>
#include <ATen/ops/_scaled_dot_product_attention.h>
#include <torch/version.h>

#include "models/roformer/BlockedAttention.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

namespace pexora
{
namespace
{
// First library version that offers the fused attention function.
const std::string minimumFusedVersion = "1.13.0";
// Kept as text because compareVersions takes dotted strings; as numbers, "10.0" ranks above "8.0".
const std::string capabilityThreshold = "8.0";

const FusedKernelSwitches cpuValues { true, true, true };
const FusedKernelSwitches accelAtOrAboveThreshold { true, false, false };
const FusedKernelSwitches accelBelowThreshold { false, true, true };

std::vector<long> versionParts(const std::string& text)
{
    std::vector<long> parts;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, '.'))
    {
        // stol stops at the first non-digit, so the last piece of "1.13.0+cpu" reads as 0. A piece
        // with no leading number throws and also counts as 0.
        try
        {
            parts.push_back(std::stol(item));
        }
        catch (const std::exception&)
        {
            parts.push_back(0);
        }
    }
    return parts;
}

// Sets the library's kernel switches for one scope and restores them after,
// also when the call inside fails.
class FusedKernelScope
{
public:
    // The old values are read in the initialisers, before the body overwrites them. The switches
    // live in the library's global context, so without the restore one call's choice would carry
    // over to later ones.
    explicit FusedKernelScope(const FusedKernelSwitches& switches)
        : previousFlash(at::globalContext().userEnabledFlashSDP()),
          previousMath(at::globalContext().userEnabledMathSDP())
    {
        at::globalContext().setSDPUseFlash(switches.enable_flash);
        at::globalContext().setSDPUseMath(switches.enable_math);
    }
    ~FusedKernelScope()
    {
        at::globalContext().setSDPUseFlash(previousFlash);
        at::globalContext().setSDPUseMath(previousMath);
    }
    // A copy would restore the saved switches a second time, at the wrong moment.
    FusedKernelScope(const FusedKernelScope&) = delete;
    FusedKernelScope& operator=(const FusedKernelScope&) = delete;

private:
    bool previousFlash;
    bool previousMath;
};

// The CPU build of libtorch cannot read device properties; an accelerator, if
// ever reported, is then treated as below the threshold.
std::string acceleratorCapability()
{
    return "0.0";
}
}

CallOnce::CallOnce(std::function<void(const std::string&)> function_) : function(std::move(function_)) {}

bool CallOnce::operator()(const std::string& argument)
{
    // The atomic exchange lets exactly one of several concurrent callers through. The flag is set
    // before the function runs, so a call that throws is not retried.
    if (called.exchange(true))
        return false;
    function(argument);
    return true;
}

bool announceOnce(const std::string& message)
{
    // One printer serves all messages, so only the first message in the process appears, even if a
    // later one has different text.
    static CallOnce printer([](const std::string& text) { std::cout << text << std::endl; });
    return printer(message);
}

int compareVersions(const std::string& a, const std::string& b)
{
    auto pa = versionParts(a);
    auto pb = versionParts(b);
    const auto n = std::max(pa.size(), pb.size());
    // Missing parts count as zero, so "2.0" equals "2.0.0".
    pa.resize(n, 0);
    pb.resize(n, 0);
    // The first differing part decides: 1.9 is older than 1.13 because 9 < 13.
    for (size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

std::string tensorLibraryVersion()
{
    return TORCH_VERSION;
}

AttentionKernel::AttentionKernel(double dropout_prob_, bool use_flash_, std::optional<double> scale_)
    : scale(scale_), dropout_prob(dropout_prob_), use_flash(use_flash_), cpu_switches(cpuValues)
{
    weight_dropout = register_module("weight_dropout", torch::nn::Dropout(dropout_prob));
    if (use_flash && compareVersions(tensorLibraryVersion(), minimumFusedVersion) < 0)
        throw std::runtime_error("fused attention needs libtorch " + minimumFusedVersion + " or newer");
    // Leaves accel_switches empty, which makes flash_attn fall back to cpu_switches.
    if (!torch::cuda::is_available() || !use_flash)
        return;
    if (compareVersions(acceleratorCapability(), capabilityThreshold) >= 0)
    {
        announceOnce("Accelerator at or above capability " + capabilityThreshold
                     + ": fused attention uses the flash kernel");
        accel_switches = accelAtOrAboveThreshold;
    }
    else
    {
        announceOnce("Accelerator below capability " + capabilityThreshold
                     + ": fused attention uses the math and memory-efficient kernels");
        accel_switches = accelBelowThreshold;
    }
}

torch::Tensor AttentionKernel::flash_attn(const torch::Tensor& query, const torch::Tensor& key,
                                          const torch::Tensor& value, const c10::optional<torch::Tensor>& bias)
{
    TORCH_CHECK(query.dim() == 4, "fused attention expects a query of 4 axes, got ", query.dim());
    auto q = query;
    if (scale)
    {
        const double defaultScale = std::pow(static_cast<double>(query.size(-1)), -0.5);
        // The fused function applies 1 / sqrt(d) itself, so the query carries only the ratio. With
        // d = 64 and scale 0.5, the query is multiplied by 0.5 / 0.125 = 4, and 4 x 0.125 gives
        // back 0.5.
        q = q * (*scale / defaultScale);
    }
    const auto& switches = (query.is_cuda() && accel_switches) ? *accel_switches : cpu_switches;
    // Must stay alive until the fused call below has returned.
    FusedKernelScope scope(switches);
    // The fused function does not know the module's mode, so dropout has to be zeroed here outside
    // training.
    const double p = is_training() ? dropout_prob : 0.0;
    return std::get<0>(at::_scaled_dot_product_attention(q, key, value, bias, p, false, false));
}

torch::Tensor AttentionKernel::forward(const torch::Tensor& query, const torch::Tensor& key, const torch::Tensor& value,
                                       const c10::optional<torch::Tensor>& bias)
{
    const double effectiveScale = scale.value_or(std::pow(static_cast<double>(query.size(-1)), -0.5));
    // Both paths compute this; without dropout or gradients the CPU does it head by head in cache.
    if (!bias && (!is_training() || dropout_prob == 0.0) && (!use_flash || query.dim() == 4)
        && blockedAttentionApplies(query, key, value))
        return blockedAttention(query, key, value, effectiveScale);
    if (use_flash)
        return flash_attn(query, key, value, bias);
    // The ellipsis accepts any number of leading axes, unlike the fused route. The softmax below
    // runs over the keys, so each query's weights sum to 1 before dropout.
    auto similarity = torch::einsum("...id,...jd->...ij", { query, key }) * effectiveScale;
    if (bias)
        similarity = similarity + *bias;
    auto weights = weight_dropout(similarity.softmax(-1));
    return torch::einsum("...ij,...jd->...id", { weights, value });
}
}
