#pragma once

#include <optional>
#include <string>

namespace drumcorpus
{
// Which stem a kit instrument belongs to, judged by its name: the keyword
// that appears earliest in the name decides ("Crash/Ride" is a crash,
// "ride-crash" a ride). Names that match nothing, loops and numbered
// placeholders give no stem.
std::optional<int> stemForInstrument(const std::string& instrumentName);
}
