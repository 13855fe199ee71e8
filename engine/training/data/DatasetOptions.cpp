/*
 * Guards and reads options that the dataset mappings share. A name the data module sets itself is
 * refused even when its value is null, because IsDefined() tests presence and not content.
 */
#include "training/data/DatasetOptions.h"

#include <stdexcept>

namespace pexora
{
void refuseCallerOptions(ModelOptionReader& reader, const std::string& owner, std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        if (reader.node(name).IsDefined())
            throw std::invalid_argument(owner + ": option '" + name + "' is set by the data module");
}

std::optional<std::vector<std::string>> readStemNames(ModelOptionReader& reader)
{
    const auto node = reader.node("stem_names");
    if (!node.IsDefined() || node.IsNull())
        return std::nullopt;
    std::vector<std::string> names;
    reader.read("stem_names", names);
    return names;
}
}
