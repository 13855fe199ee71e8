#pragma once

#include <cstddef>
#include <string>

namespace pexora
{
// The deepest nesting of arrays and objects in `text`, brackets inside strings
// not counted. Lets a line be refused before a parser or a printer recurses
// through it.
size_t jsonNestingDepth(const std::string& text);
}
