#pragma once

#include <torch/torch.h>

#include <filesystem>

namespace drumtraining
{
// Starts a deeper or wider network from a trained smaller one: every tensor
// the checkpoint holds is copied into the parameter or buffer of that name,
// which must exist with that shape or, for a wider network, with no axis
// shorter. Residual (attention, feed-forward) pairs the checkpoint doesn't
// know get their last projection zeroed, and new channels of a wider network
// start at zero (new output rows zeroed, norm gains rescaled), so the grown
// network computes what the saved one did. A band mask head saved as one
// linear layer and built as linear -> tanh -> linear starts with a scaled
// identity and the saved layer rescaled, computing nearly (tanh is not quite
// linear) what it did. Returns the number of parameter
// values left to their fresh initialisation. Throws naming the keys, copying
// nothing, when the checkpoint holds one the network lacks or can't hold.
int64_t growFromCheckpoint(torch::nn::Module& model, const std::filesystem::path& checkpoint);
}
