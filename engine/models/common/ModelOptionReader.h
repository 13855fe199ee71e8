#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/common/NamedOptions.h"
#include "models/common/SpectrogramTransform.h"

namespace pexora
{
// Reads a network's named options from a configuration section the way a
// keyword constructor takes them: every key must name an option, required
// options must be present, and each value must have its option's type.
// Errors are std::invalid_argument naming the network and the option.
class ModelOptionReader
{
public:
    ModelOptionReader(const YAML::Node& section, std::string networkName);

    void read(const std::string& name, int64_t& target);
    void read(const std::string& name, double& target);
    void read(const std::string& name, bool& target);
    void read(const std::string& name, std::vector<int64_t>& target);
    // Integers are accepted as reals.
    void read(const std::string& name, std::vector<double>& target);
    void read(const std::string& name, std::string& target);
    void read(const std::string& name, std::vector<std::string>& target);
    // Null leaves these absent.
    void read(const std::string& name, std::optional<int64_t>& target);
    void read(const std::string& name, std::optional<std::string>& target);
    // A mapping of keyword options with scalar values (booleans, integers,
    // numbers, texts); null leaves it absent.
    void read(const std::string& name, std::optional<NamedOptions>& target);

    // Like read, but the option must be present.
    template <typename T>
    void require(const std::string& name, T& target)
    {
        requirePresent(name);
        read(name, target);
    }
    // The option's value, whatever its type; throws when it is absent.
    YAML::Node requireValue(const std::string& name);
    // A window function given by name ("hann", ...); null leaves it absent
    // when `nullable`, and is a type error otherwise.
    void readWindow(const std::string& name, std::optional<std::string>& target, bool nullable);
    // Fails naming the option unless it is present.
    void requirePresent(const std::string& name);
    // Accepts the key with any value.
    void accept(const std::string& name);
    // The option's node as given (undefined when absent), for values of more
    // than one form; the key counts as known.
    YAML::Node node(const std::string& name);
    [[noreturn]] void typeError(const std::string& name, const std::string& expected) const;

    // Fails on the first key that no read, require or accept named.
    void finish() const;

private:
    YAML::Node find(const std::string& name);
    // Absent: target kept; null: target cleared; else read as a plain T.
    template <typename T>
    void readNullable(const std::string& name, std::optional<T>& target);

    YAML::Node section;
    std::string networkName;
    std::set<std::string> known;
};
}
