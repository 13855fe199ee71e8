#include "service/ErrorReason.h"

#include <new>

#include <c10/util/Exception.h>

namespace pexora
{
std::string errorReason(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return "out of memory";
    if (const auto* torchError = dynamic_cast<const c10::Error*>(&error))
        return torchError->what_without_backtrace();
    return error.what();
}
}
