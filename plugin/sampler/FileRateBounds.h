#pragma once

// Sample rates accepted from audio files that come from outside (replacement
// samples and presets, stem files). A header claiming a rate of a few hertz
// would otherwise make converting the file to the host rate take minutes and
// gigabytes.
constexpr int min_file_rate = 8000;
constexpr int max_file_rate = 384000;

inline bool is_accepted_file_rate(double rate) noexcept
{
    return rate >= min_file_rate && rate <= max_file_rate;
}
