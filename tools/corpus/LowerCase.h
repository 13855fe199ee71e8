#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace drumcorpus
{
// Kit, instrument and file names are matched without regard to case.
inline std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char) std::tolower(c); });
    return text;
}
}
