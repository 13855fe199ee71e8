#pragma once

#include <torch/torch.h>

#include <filesystem>

namespace drumtraining
{
// Writes the model's parameters and buffers as a plain name -> tensor dict in
// PyTorch's torch.save format, the form the engine's checkpoint loader reads.
// Written to a temporary name and renamed, so a reader never sees half a file.
void writeWeights(torch::nn::Module& model, const std::filesystem::path& file);

// Loads such a file (or any checkpoint the engine accepts) into the model.
void readWeights(torch::nn::Module& model, const std::filesystem::path& file);
}
