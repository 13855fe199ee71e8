#pragma once

#include <exception>
#include <string>

namespace pexora
{
// What went wrong, in words a user can act on: a failed allocation says "out
// of memory", a tensor-library error loses its backtrace.
std::string errorReason(const std::exception& error);
}
