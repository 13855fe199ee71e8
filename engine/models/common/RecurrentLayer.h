#pragma once

#include <torch/torch.h>

#include <functional>
#include <memory>
#include <string>

namespace pexora
{
// A one-layer, batch-first recurrent layer of the library class named by
// `kind`: "LSTM", "GRU" or "RNN" (tanh). Register `module` under the owner's
// member name; `run` maps (sequences, steps, input) to the output sequence
// (sequences, steps, directions x hidden). An unknown kind is an error naming it.
struct RecurrentLayer
{
    std::shared_ptr<torch::nn::Module> module;
    std::function<torch::Tensor(const torch::Tensor&)> run;
};

RecurrentLayer makeRecurrentLayer(const std::string& kind, int64_t inputSize, int64_t hiddenSize, bool bidirectional);

// Throws unless `kind` names a recurrent layer class.
void checkRecurrentKind(const std::string& kind);
}
