#pragma once

#include <filesystem>
#include <string>

#include "models/common/SeparationNetwork.h"

namespace engine_test
{
// Python run before a reference script: torch, nn, F, and
//   fill(module, seed)         fixed pseudo-random weights (positive running variances),
//   save(folder, kind, module, x)  <kind>.ckpt (the module's state dict) and
//                              <kind>.io ({"input": x, "output": module(x)}, in eval mode).
// The script writes into the folder given as sys.argv[1].
extern const char* referencePreamble;

// Runs `script` after referencePreamble in a new temporary folder and returns the folder.
std::filesystem::path writeReferences(const std::string& folderName, const std::string& script);

// Loads <kind>.ckpt into `network` through the checkpoint loader, runs it in
// evaluation mode on the saved input and checks its output against the saved
// one: same shape, largest difference at most 1e-4 of the reference's largest
// magnitude.
void expectMatchesReference(pexora::SeparationNetwork& network, const std::filesystem::path& folder,
                            const std::string& kind);
}
