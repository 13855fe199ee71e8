#pragma once

#include <exception>
#include <string>

namespace bandsplit_test
{
// The message of what `f` throws, or "" when it throws nothing.
template <typename F>
std::string errorOf(F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}
}
