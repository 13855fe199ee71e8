#pragma once

#include <filesystem>
#include <string>

namespace pexora
{
// The engine folder: PEXORA_ENGINE_DIR when set (it must be absolute), else
// the folder fixed at configure time.
std::filesystem::path engineFolder();

// The folder of the model configurations and checkpoints.
std::filesystem::path resourceFolder();

// Reads the resource `name` whole. The name must be a plain file name (no
// separators, not "." or ".."), and the file must lie inside the resource
// folder after links are resolved; nothing is loaded from elsewhere.
std::string readResource(const std::string& name);
}
