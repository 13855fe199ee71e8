#pragma once

#include "models/common/CheckpointLoader.h"

#include <cstdint>
#include <filesystem>

namespace pexora
{
// The tensors with every floating one stored as IEEE float16 and the others
// (integer and boolean buffers) as they are. Throws std::runtime_error naming
// a tensor that float16 cannot hold (a value beyond its range, or one that is
// not finite), so that no broken copy is ever written.
CheckpointTensors halfPrecisionTensors(const CheckpointTensors& tensors);

// Tensors a half-precision copy holds as float16, and of other types.
struct HalfPrecisionCopy
{
    int64_t half = 0;
    int64_t kept = 0;
};

// Reads the checkpoint `input` and writes its weights to `output` as a plain
// name -> tensor dict with halfPrecisionTensors' element types, through a
// temporary file and a rename. Refuses an output that is the input.
HalfPrecisionCopy writeHalfPrecisionCheckpoint(const std::filesystem::path& input, const std::filesystem::path& output);
}
