#pragma once

#include <map>
#include <string>
#include <vector>

#include <torch/torch.h>

namespace pexora
{
// Parameter and buffer name -> tensor, as PyTorch's state dicts address them.
using CheckpointTensors = std::map<std::string, torch::Tensor>;

// Reads a checkpoint written by PyTorch's torch.save (zip archive) and returns
// its weights: a plain dict of tensors, a state dict (OrderedDict), or the dict
// found under "state_dict" when the file wraps one. Tensors are placed on
// `device`. Throws std::runtime_error naming the file and the cause.
CheckpointTensors readCheckpoint(const std::string& path, const torch::Device& device = torch::kCPU);

// The same for a checkpoint already read into memory; `origin` names it in errors.
CheckpointTensors readCheckpointBytes(const std::string& bytes, const std::string& origin,
                                      const torch::Device& device = torch::kCPU);

// Copies `weights` into the model's parameters and buffers. Every parameter and
// buffer must be present with its shape and no other key may be: otherwise
// nothing is copied and the error names all missing, unexpected and mis-shaped
// keys. A separation network's derived tables (derivedTensors) may be present:
// they are checked against the computed values, never copied. `notSaved` lists parameters and buffers the checkpoint
// doesn't hold (buffers PyTorch would not save, layers added since): they keep their values.
void loadStateDict(torch::nn::Module& model, const CheckpointTensors& weights,
                   const std::vector<std::string>& notSaved = {});

// readCheckpoint followed by loadStateDict.
void loadCheckpoint(torch::nn::Module& model, const std::string& path);
}
