#pragma once

#include <string>
#include <vector>

namespace pexora
{
// Clears a leftover interrupt request, parses the start command's arguments
// and starts the job's worker unless one is still running. Throws OptionError
// for an argument list the parser refuses.
void init(const std::vector<std::string>& arguments);
}
