#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Separates one audio file as the engine's job worker does for the plug-in:
// the model configuration and the checkpoint are installed as resources of a
// fresh engine folder (PEXORA_ENGINE_DIR, restored afterwards), the network
// of `modelType` is built by the model factory, the checkpoint loaded by the
// engine's loader, and the stems written by the batch run. Returns the stem
// files written, in folder order (none when the job failed).
std::vector<std::filesystem::path> separateWithTheEngine(const std::filesystem::path& modelConfig,
                                                         const std::filesystem::path& checkpoint,
                                                         const std::string& modelType,
                                                         const std::filesystem::path& audio);
