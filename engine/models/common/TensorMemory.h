#pragma once

namespace pexora
{
// Keeps freed memory in the process heap instead of returning large blocks to
// the system: a network call allocates and frees the same large tensors every
// time, and faulting fresh pages in again costs more than the arithmetic on
// the CPU. Process-wide and idempotent.
void retainFreedTensorMemory();
}
