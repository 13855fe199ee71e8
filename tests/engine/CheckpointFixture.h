#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <string>

namespace engine_test
{
// Loads the PyTorch-written checkpoint `file` into `network` and checks that
// the network's parameters are, in order, the names listed in `namesFile`
// (one a line, as the fixture's module listed them) holding the saved values.
// `label` prefixes the failure messages.
void expectCheckpointLoadsByName(torch::nn::Module& network, const std::filesystem::path& file,
    const std::filesystem::path& namesFile, const std::string& label);
}
