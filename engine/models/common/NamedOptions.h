#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace pexora
{
// One value of a keyword-option map (activation or window options).
using OptionValue = std::variant<bool, int64_t, double, std::string>;

// Option name -> value, as a keyword call would pass them.
using NamedOptions = std::map<std::string, OptionValue>;

// Reads option `name` of `options` owned by `owner`, or `fallback` when absent;
// a value of another type is an error naming the owner and the option. An
// integer is accepted where a number is expected.
bool optionBool(const NamedOptions& options, const std::string& owner, const std::string& name, bool fallback);
double optionNumber(const NamedOptions& options, const std::string& owner, const std::string& name, double fallback);
std::string optionText(const NamedOptions& options, const std::string& owner, const std::string& name,
                       const std::string& fallback);

// Fails naming the first option of `options` that is not in `accepted`.
void checkOptionNames(const NamedOptions& options, const std::string& owner,
                      std::initializer_list<const char*> accepted);
}
