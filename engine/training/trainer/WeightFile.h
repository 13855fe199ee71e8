#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// Writes the module's parameters and buffers as a plain name -> tensor dict in
// PyTorch's torch.save format, the form the engine's checkpoint loader reads.
// Written to a temporary name and renamed, so a reader never sees half a file.
void writeWeightFile(torch::nn::Module& module, const std::filesystem::path& file);

// The name a file is written under before its rename (weights and the
// other files of a run folder alike).
std::filesystem::path temporaryWeightFile(const std::filesystem::path& file);

// The same for named tensors, in their order.
void writeTensorFile(const std::vector<std::pair<std::string, torch::Tensor>>& tensors,
                     const std::filesystem::path& file);
}
