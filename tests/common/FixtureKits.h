#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Writes a tiny Hydrogen kit: a drumkit.xml in the layered format and one
// short decaying-noise sample per instrument at 48 kHz (so loading resamples).
std::filesystem::path writeFixtureKit(const std::filesystem::path& parent, const std::string& name,
                                      const std::vector<std::string>& instrumentNames, unsigned noiseSeed);
