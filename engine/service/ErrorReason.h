#pragma once

#include <exception>
#include <string>

namespace pexora
{
// What went wrong, in words a user can act on: a failed allocation says "out
// of memory", a tensor-library error loses its backtrace.
std::string errorReason(const std::exception& error);

// The longest reason a reply carries.
inline constexpr size_t maxReasonLength = 300;

// `text` as a reply may carry it: the tensor library's backtrace ("Exception
// raised from ...", "frame #0: ...") dropped wherever it sits, lines joined,
// and cut to maxReasonLength characters.
std::string plainErrorText(const std::string& text);
}
