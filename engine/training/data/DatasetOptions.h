#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "models/common/ModelOptionReader.h"

namespace pexora
{
// Options a data module passes itself may not come again from its mapping.
void refuseCallerOptions(ModelOptionReader& reader, const std::string& owner, std::initializer_list<const char*> names);

// `stem_names`: a list of texts, or absent or null for the dataset's defaults.
std::optional<std::vector<std::string>> readStemNames(ModelOptionReader& reader);
}
