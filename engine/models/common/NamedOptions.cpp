/*
 * Looks up typed values in a keyword-option map, giving the fallback for an absent name and
 * throwing std::invalid_argument for a value of the wrong type. The lookups do not notice extra
 * names, so checkOptionNames is needed as well to catch a misspelt option, which would otherwise
 * silently yield the fallback.
 */
#include "models/common/NamedOptions.h"

#include <stdexcept>

namespace pexora
{
namespace
{
[[noreturn]] void wrongType(const std::string& owner, const std::string& name, const char* expected)
{
    throw std::invalid_argument(owner + ": option '" + name + "' must be " + expected);
}
}

bool optionBool(const NamedOptions& options, const std::string& owner, const std::string& name, bool fallback)
{
    auto found = options.find(name);
    if (found == options.end())
        return fallback;
    if (auto value = std::get_if<bool>(&found->second))
        return *value;
    wrongType(owner, name, "true or false");
}

double optionNumber(const NamedOptions& options, const std::string& owner, const std::string& name, double fallback)
{
    auto found = options.find(name);
    if (found == options.end())
        return fallback;
    if (auto value = std::get_if<double>(&found->second))
        return *value;
    // The variant keeps the type it was given, so an option held as the integer 3 comes back as
    // 3.0. A bool matches neither case and is refused.
    if (auto value = std::get_if<int64_t>(&found->second))
        return static_cast<double>(*value);
    wrongType(owner, name, "a number");
}

std::string optionText(const NamedOptions& options, const std::string& owner, const std::string& name,
                       const std::string& fallback)
{
    auto found = options.find(name);
    if (found == options.end())
        return fallback;
    if (auto value = std::get_if<std::string>(&found->second))
        return *value;
    wrongType(owner, name, "a text");
}

void checkOptionNames(const NamedOptions& options, const std::string& owner,
                      std::initializer_list<const char*> accepted)
{
    // The map iterates in name order, so the error names the first unknown option in that order;
    // an empty map passes.
    for (const auto& [name, value] : options)
    {
        bool known = false;
        for (const char* a : accepted)
            known = known || name == a;
        if (!known)
            throw std::invalid_argument(owner + ": unknown option '" + name + "'");
    }
}
}
