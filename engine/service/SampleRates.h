#pragma once

namespace pexora
{
// Sample rates the engine reads and writes; anything outside is refused
// before it can size a buffer.
inline constexpr int minSampleRate = 8000;
inline constexpr int maxSampleRate = 384000;
}
