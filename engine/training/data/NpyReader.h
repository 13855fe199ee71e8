#pragma once

#include <torch/torch.h>

#include <filesystem>

namespace pexora
{
// Reads a stored array file (.npy, versions 1 to 3): little-endian float32,
// float64 or int16 in C order, as a tensor of the stored type and shape. Any
// other element type, Fortran order, a damaged header or a file shorter than
// its header says is refused with an error naming the file and the reason.
torch::Tensor readNpy(const std::filesystem::path& path);
}
