/*
 * Looks options up by name in a YAML mapping and converts them to typed targets, keeping a set of
 * the names asked for. The read overloads go through find, which records the name, and leave the
 * target untouched when the option is absent, so callers set their defaults beforehand. Values of
 * the wrong type end in typeError. finish compares the section's keys with the recorded names and
 * therefore has to come after the last read, or it rejects valid options.
 */
#include "models/common/ModelOptionReader.h"

#include <stdexcept>

namespace pexora
{
// A YAML node is a handle, so section shares the caller's tree instead of copying it. An absent or
// null section passes and acts as one with no options; a list or a plain value is refused.
ModelOptionReader::ModelOptionReader(const YAML::Node& section_, std::string networkName_)
    : section(section_), networkName(std::move(networkName_))
{
    if (section.IsDefined() && !section.IsNull() && !section.IsMap())
        throw std::invalid_argument(networkName + ": the model section must be a mapping of options");
}

YAML::Node ModelOptionReader::find(const std::string& name)
{
    known.insert(name);
    if (!section.IsDefined() || section.IsNull())
        return YAML::Node(YAML::NodeType::Undefined);
    // Should a key occur twice, the first entry is the one returned.
    for (const auto& entry : section)
        if (entry.first.as<std::string>() == name)
            return entry.second;
    return YAML::Node(YAML::NodeType::Undefined);
}

void ModelOptionReader::typeError(const std::string& name, const std::string& expected) const
{
    throw std::invalid_argument(networkName + ": option '" + name + "' must be " + expected);
}

namespace
{
// Reads one scalar option if present; a value of the wrong type is an error naming it.
template <typename T, typename OnError>
void readScalar(const YAML::Node& node, T& target, OnError&& onError)
{
    if (!node.IsDefined())
        return;
    try
    {
        // The conversion throws before the assignment, so a bad value leaves target as it was.
        // Null fails here too, for example where an integer is expected.
        target = node.as<T>();
    }
    catch (const YAML::Exception&)
    {
        onError();
    }
}
}

void ModelOptionReader::read(const std::string& name, int64_t& target)
{
    readScalar(find(name), target, [&] { typeError(name, "an integer"); });
}

void ModelOptionReader::read(const std::string& name, double& target)
{
    readScalar(find(name), target, [&] { typeError(name, "a number"); });
}

void ModelOptionReader::read(const std::string& name, bool& target)
{
    readScalar(find(name), target, [&] { typeError(name, "true or false"); });
}

namespace
{
// Reads a list option if present; a non-list or an item of the wrong type is an error naming it.
template <typename T, typename OnError>
void readList(const YAML::Node& node, std::vector<T>& target, OnError&& onError)
{
    if (!node.IsDefined())
        return;
    // onError has to throw, since nothing here stops the code after it from running; both callers
    // pass typeError.
    if (!node.IsSequence())
        onError();
    // Items collect in a local list, so a bad third item leaves target with its old contents. An
    // empty list is valid and empties target.
    std::vector<T> values;
    try
    {
        for (const auto& item : node)
            values.push_back(item.as<T>());
    }
    catch (const YAML::Exception&)
    {
        onError();
    }
    target = std::move(values);
}
}

void ModelOptionReader::read(const std::string& name, std::vector<int64_t>& target)
{
    readList(find(name), target, [&] { typeError(name, "a list of integers"); });
}

void ModelOptionReader::read(const std::string& name, std::vector<double>& target)
{
    readList(find(name), target, [&] { typeError(name, "a list of numbers"); });
}

void ModelOptionReader::read(const std::string& name, std::string& target)
{
    auto node = find(name);
    if (!node.IsDefined())
        return;
    if (!node.IsScalar())
        typeError(name, "a text");
    target = node.as<std::string>();
}

void ModelOptionReader::read(const std::string& name, std::vector<std::string>& target)
{
    auto node = find(name);
    if (!node.IsDefined())
        return;
    if (!node.IsSequence())
        typeError(name, "a list of texts");
    std::vector<std::string> values;
    for (const auto& item : node)
    {
        if (!item.IsScalar())
            typeError(name, "a list of texts");
        values.push_back(item.as<std::string>());
    }
    target = std::move(values);
}

template <typename T>
void ModelOptionReader::readNullable(const std::string& name, std::optional<T>& target)
{
    auto node = find(name);
    if (!node.IsDefined())
        return;
    if (node.IsNull())
    {
        target.reset();
        return;
    }
    // With null dealt with, the overload for plain T looks the option up again and checks its
    // type. It fills a local so that target changes only on success.
    T value {};
    read(name, value);
    target = std::move(value);
}

void ModelOptionReader::read(const std::string& name, std::optional<int64_t>& target)
{
    readNullable(name, target);
}

void ModelOptionReader::read(const std::string& name, std::optional<std::string>& target)
{
    readNullable(name, target);
}

void ModelOptionReader::read(const std::string& name, std::optional<NamedOptions>& target)
{
    auto node = find(name);
    if (!node.IsDefined())
        return;
    if (node.IsNull())
    {
        target.reset();
        return;
    }
    if (!node.IsMap())
        typeError(name, "null or a mapping of options");
    NamedOptions options;
    for (const auto& entry : node)
    {
        const auto key = entry.first.as<std::string>();
        const auto& value = entry.second;
        if (!value.IsScalar())
            typeError(name, "a mapping of options with plain values ('" + key + "' is not one)");
        int64_t integer = 0;
        double number = 0.0;
        bool flag = false;
        // The order decides the type: 1 becomes an integer, 1.5 fails that and becomes a number,
        // true fails both and becomes a flag, and hann stays text. Trying double first would turn
        // 1 into 1.0.
        if (YAML::convert<int64_t>::decode(value, integer))
            options[key] = integer;
        else if (YAML::convert<double>::decode(value, number))
            options[key] = number;
        else if (YAML::convert<bool>::decode(value, flag))
            options[key] = flag;
        else
            options[key] = value.as<std::string>();
    }
    target = std::move(options);
}

void ModelOptionReader::requirePresent(const std::string& name)
{
    // Null counts as present, since its node is defined; require on an optional target thus
    // accepts an explicit null and clears the target.
    if (!find(name).IsDefined())
        throw std::invalid_argument(networkName + ": missing required option '" + name + "'");
}

YAML::Node ModelOptionReader::node(const std::string& name)
{
    return find(name);
}

YAML::Node ModelOptionReader::requireValue(const std::string& name)
{
    requirePresent(name);
    return find(name);
}

void ModelOptionReader::readWindow(const std::string& name, std::optional<std::string>& target, bool nullable)
{
    auto node = find(name);
    if (!node.IsDefined())
        return;
    const std::string expected =
        std::string(nullable ? "null or " : "") + "a window name (hann, hamming, blackman, bartlett)";
    if (node.IsNull())
    {
        if (!nullable)
            typeError(name, expected);
        target.reset();
        return;
    }
    if (!node.IsScalar())
        typeError(name, expected);
    auto text = node.as<std::string>();
    // Only the name is stored; the lookup serves to refuse an unknown window while the
    // configuration is being read.
    if (!windowFunctionByName(text))
        typeError(name, expected);
    target = text;
}

void ModelOptionReader::accept(const std::string& name)
{
    known.insert(name);
}

void ModelOptionReader::finish() const
{
    if (!section.IsDefined() || section.IsNull())
        return;
    for (const auto& entry : section)
    {
        // Only the section's own keys are compared; keys nested inside an option's mapping are not
        // looked at.
        auto key = entry.first.as<std::string>();
        if (!known.count(key))
            throw std::invalid_argument(networkName + ": unknown option '" + key + "'");
    }
}
}
