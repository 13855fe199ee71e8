#pragma once

#include <torch/torch.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// Keys of the dictionary form of the band-split separators.
namespace batch_keys
{
inline constexpr const char* audio = "audio";
inline constexpr const char* spectrogram = "spectrogram";
inline constexpr const char* mixture = "mixture";
}

// Name -> tensor, in insertion order.
using NamedTensors = std::vector<std::pair<std::string, torch::Tensor>>;

// The entry under `name`; a missing one is an error naming it and `where`.
const torch::Tensor& namedTensor(const NamedTensors& entries, const std::string& name, const std::string& where);

// Sets (or replaces in place) the entry under `name`.
void setNamedTensor(NamedTensors& entries, const std::string& name, torch::Tensor value);

// A batch of named signals (batch x channels x samples), the mixture under
// "mixture"; a separator adds every signal's complex spectrogram under the
// same name. The auxiliary input, when given, conditions the mask estimators.
struct SeparatorBatch
{
    NamedTensors audio;
    NamedTensors spectrogram;
    std::optional<torch::Tensor> auxiliary;
};

// Per stem: the estimated complex spectrogram and the signal, exactly as long
// as the mixture.
struct SeparatorOutput
{
    NamedTensors spectrogram;
    NamedTensors audio;
};
}
