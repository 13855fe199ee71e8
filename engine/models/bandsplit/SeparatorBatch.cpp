/*
 * Finds or stores a tensor by name, scanning a list from the front, so the first match wins.
 */
#include "models/bandsplit/SeparatorBatch.h"

#include <stdexcept>

namespace pexora
{
// The result refers into entries; adding an entry later can leave it dangling.
const torch::Tensor& namedTensor(const NamedTensors& entries, const std::string& name, const std::string& where)
{
    for (const auto& [key, value] : entries)
        if (key == name)
            return value;
    throw std::out_of_range("no '" + name + "' entry in " + where);
}

void setNamedTensor(NamedTensors& entries, const std::string& name, torch::Tensor value)
{
    for (auto& [key, existing] : entries)
        if (key == name)
        {
            existing = std::move(value);
            return;
        }
    entries.emplace_back(name, std::move(value));
}
}
