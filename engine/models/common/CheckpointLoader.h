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
// nothing is copied and the error counts the missing, unexpected and
// mis-shaped keys and names a few of each. A separation network's derived
// tables (derivedTensors) may be present: they are checked against the
// computed values, never copied. `notSaved` lists parameters and buffers the
// checkpoint doesn't hold (buffers PyTorch would not save, layers added
// since): they keep their values. Stored element types are converted
// (float16 and bfloat16 weights load into float32 ones).
void loadStateDict(torch::nn::Module& model, const CheckpointTensors& weights,
                   const std::vector<std::string>& notSaved = {});

// Loads a checkpoint held in memory into the model as loadStateDict does,
// comparing names and shapes from the checkpoint's declarations before any
// tensor data is read or inflated, and refusing tensors that overlap
// themselves and storages larger than the model's weights need. `origin`
// names it in errors.
void loadCheckpointBytes(torch::nn::Module& model, const std::string& bytes, const std::string& origin,
                         const std::vector<std::string>& notSaved = {});

// The same from a file.
void loadCheckpoint(torch::nn::Module& model, const std::string& path, const std::vector<std::string>& notSaved = {});
}
