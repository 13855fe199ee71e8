#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// A class name that no searched registry holds.
struct NameNotFound : std::invalid_argument
{
    using std::invalid_argument::invalid_argument;
};

// A closed table from class name to constructor, for classes that a training
// configuration names; each constructor takes the section's keyword options
// (a YAML mapping, or null for none) and rejects an option it does not know.
template <typename Product>
class NameRegistry
{
public:
    using Factory = std::function<std::shared_ptr<Product>(const YAML::Node& kwargs)>;

    NameRegistry(std::string title_, std::vector<std::pair<std::string, Factory>> entries_)
        : title(std::move(title_)), entries(std::move(entries_))
    {
    }

    const Factory* find(const std::string& name) const
    {
        for (const auto& [key, factory] : entries)
            if (key == name)
                return &factory;
        return nullptr;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& entry : entries)
            result.push_back(entry.first);
        return result;
    }

    const std::string title;

private:
    std::vector<std::pair<std::string, Factory>> entries;
};

// Builds `name` from the first registry of `path` that holds it, with `kwargs`
// passed through; no registry holding it is a NameNotFound naming it.
template <typename Product>
std::shared_ptr<Product> buildByName(std::initializer_list<const NameRegistry<Product>*> path, const std::string& name,
                                     const YAML::Node& kwargs)
{
    std::string searched;
    for (const auto* registry : path)
    {
        if (const auto* factory = registry->find(name))
            return (*factory)(kwargs);
        searched += (searched.empty() ? "" : ", ") + registry->title;
    }
    throw NameNotFound("unknown class '" + name + "' (searched: " + searched + ")");
}
}
