#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <string>

namespace engine_test
{
// Runs `script` with python3-torch in a new temporary folder and returns the
// folder. The script writes, for each network kind it lays out, <kind>.ckpt
// (a state dict saved by torch.save) and <kind>.txt (its parameter names in
// order, one a line) into the folder given as sys.argv[1].
std::filesystem::path writeLayoutCheckpoints(const std::string& folderName, const std::string& script);

// Loads the PyTorch-written checkpoint `file` into `network` and checks that
// the network's parameters are, in order, the names listed in `namesFile`
// (one a line, as the fixture's module listed them) holding the saved values.
// `label` prefixes the failure messages.
void expectCheckpointLoadsByName(torch::nn::Module& network, const std::filesystem::path& file,
                                 const std::filesystem::path& namesFile, const std::string& label);
}
