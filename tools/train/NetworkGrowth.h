#pragma once

#include <torch/torch.h>

#include <filesystem>

namespace drumtraining
{
// Starts a deeper network from a trained shallower one: every tensor the
// checkpoint holds is copied into the parameter or buffer of that name, which
// must exist with that shape. Residual (attention, feed-forward) pairs the
// checkpoint doesn't know get their last projection zeroed, so each adds
// nothing yet and the grown network computes what the saved one did. Returns
// the number of parameters left to their fresh initialisation. Throws naming
// the keys, copying nothing, when the checkpoint holds one the network lacks
// or mis-shapes.
int64_t growFromCheckpoint(torch::nn::Module& model, const std::filesystem::path& checkpoint);
}
