#pragma once

#include <torch/torch.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace pexora
{
// Which fused attention kernels the library may use during one fused call.
// This libtorch knows only the flash and math kernels: the memory-efficient
// switch is kept so that every configuration names all three, and is ignored.
struct FusedKernelSwitches
{
    bool enable_flash;
    bool enable_math;
    bool enable_mem_efficient;
};

// Wraps a one-argument function so that only its first call runs it.
class CallOnce
{
public:
    explicit CallOnce(std::function<void(const std::string&)> function);
    // Returns true when this call ran the function.
    bool operator()(const std::string& argument);

private:
    std::function<void(const std::string&)> function;
    std::atomic<bool> called { false };
};

// Prints its message on standard output once per process.
bool announceOnce(const std::string& message);

// Scaled dot-product attention over per-head tensors:
// (batch, heads, queries, d) x (batch, heads, keys, d) x (batch, heads, keys, e)
// -> (batch, heads, queries, e).
class AttentionKernel : public torch::nn::Module
{
public:
    AttentionKernel(double dropout_prob, bool use_flash, std::optional<double> scale = std::nullopt);

    // `bias`, when given, is added to the scores before the softmax
    // (broadcast to batch, heads, queries, keys).
    torch::Tensor forward(const torch::Tensor& query, const torch::Tensor& key, const torch::Tensor& value,
                          const c10::optional<torch::Tensor>& bias = c10::nullopt);
    torch::Tensor flash_attn(const torch::Tensor& query, const torch::Tensor& key, const torch::Tensor& value,
                             const c10::optional<torch::Tensor>& bias = c10::nullopt);

    std::optional<double> scale;
    double dropout_prob;
    torch::nn::Dropout weight_dropout { nullptr };
    bool use_flash;
    FusedKernelSwitches cpu_switches;
    std::optional<FusedKernelSwitches> accel_switches;
};

// Compares dotted version texts numerically ("1.13.0" < "2.0").
int compareVersions(const std::string& a, const std::string& b);

// The version of the linked tensor library, e.g. "1.13.0".
std::string tensorLibraryVersion();
}
