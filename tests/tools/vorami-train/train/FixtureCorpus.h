#pragma once

#include <filesystem>

// A rendered corpus of a few 1-second grooves from two fixture kits, made
// once per test process: training/ holds three grooves of kit A, validation/
// two of the held-out kit B, each with its kit.txt.
const std::filesystem::path& fixtureCorpus();
