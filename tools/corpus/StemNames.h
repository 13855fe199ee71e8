#pragma once

#include <array>
#include <string>

namespace drumcorpus
{
// The seven stems in their fixed order; the names are the stem file names.
constexpr int stemCount = 7;
inline const std::array<std::string, stemCount>& stemNames()
{
    static const std::array<std::string, stemCount> names { "kick", "snare", "hh", "toms", "ride", "crash", "other" };
    return names;
}
enum Stem
{
    kick = 0,
    snare,
    hh,
    toms,
    ride,
    crash,
    other
};
}
