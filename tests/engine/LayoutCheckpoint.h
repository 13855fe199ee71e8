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

// Loads <folder>/<kind>.ckpt into `network` and expects the network's
// parameters in the order of <kind>.txt, each holding the saved values.
void expectCheckpointFitsLayout(torch::nn::Module& network, const std::filesystem::path& folder, const std::string& kind);
}
