/*
 * Parses a model's YAML configuration, checks it and gives typed access to its entries. The
 * accessors read the tree at each call: they find their section with section, and most go on
 * through entry, wholeNumber or flag, which report bad entries as std::runtime_error naming
 * section and entry. loadSeparationConfig calls the accessors once for their checks and adds the
 * range and stem-name rules; a SeparationConfig built directly from a node has had none of these
 * applied.
 */
#include "models/common/SeparationConfig.h"

#include <stdexcept>

#include "models/common/ModelTypes.h"

namespace pexora
{
namespace
{
std::runtime_error entryError(const std::string& section, const std::string& entry, const std::string& what)
{
    return std::runtime_error("configuration entry " + section + "." + entry + " " + what);
}

YAML::Node entry(const YAML::Node& sectionNode, const std::string& section, const std::string& name)
{
    // sectionNode is const, so indexing a missing name adds nothing to the tree and gives an
    // undefined node. IsDefined comes first because type queries such as IsNull can throw on such
    // a node.
    YAML::Node value = sectionNode[name];
    if (!value.IsDefined() || value.IsNull())
        throw entryError(section, name, "is missing");
    return value;
}

int64_t wholeNumber(const YAML::Node& sectionNode, const std::string& section, const std::string& name)
{
    const YAML::Node value = entry(sectionNode, section, name);
    try
    {
        // 4 converts and 4.5 does not, so fractions are refused instead of rounded.
        return value.as<int64_t>();
    }
    catch (const YAML::Exception&)
    {
        throw entryError(section, name, "must be a whole number");
    }
}

bool flag(const YAML::Node& value, const std::string& section, const std::string& name)
{
    try
    {
        return value.as<bool>();
    }
    catch (const YAML::Exception&)
    {
        throw entryError(section, name, "must be true or false");
    }
}

// Stem names become file names in the stems folder.
void checkStemName(const std::string& name)
{
    // A slash would make the name a path of several parts, the two dot names are directories, and
    // a zero byte would end a C string early.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        throw std::runtime_error("configuration stem name '" + name + "' is not a plain file name");
}
}

SeparationConfig::SeparationConfig(YAML::Node root) : tree(root) {}

// The returned node is a handle into this configuration's tree, so writing through it changes the
// configuration. An empty document parses to null and fails the first check.
YAML::Node SeparationConfig::section(const std::string& name) const
{
    if (!tree.IsMap())
        throw std::runtime_error("configuration is not a map of sections");
    YAML::Node node = tree[name];
    if (!node.IsDefined() || node.IsNull())
        throw std::runtime_error("configuration section " + name + " is missing");
    if (!node.IsMap())
        throw std::runtime_error("configuration section " + name + " is not a map");
    return node;
}

int64_t SeparationConfig::chunkSize() const
{
    return wholeNumber(section(config_keys::audio), config_keys::audio, config_keys::chunkSize);
}

int64_t SeparationConfig::overlapCount() const
{
    return wholeNumber(section(config_keys::inference), config_keys::inference, config_keys::overlapCount);
}

int64_t SeparationConfig::batchSize() const
{
    return wholeNumber(section(config_keys::inference), config_keys::inference, config_keys::batchSize);
}

int64_t SeparationConfig::demucsChunkSize() const
{
    const auto train = section(config_keys::training);
    // A segment of 11 and a samplerate of 44100 give a chunk of 485100 samples; both entries must
    // be whole numbers.
    return wholeNumber(train, config_keys::training, config_keys::segment)
           * wholeNumber(train, config_keys::training, config_keys::samplerate);
}

std::vector<std::string> SeparationConfig::instruments() const
{
    const YAML::Node list = entry(section(config_keys::training), config_keys::training, config_keys::instruments);
    if (!list.IsSequence())
        throw entryError(config_keys::training, config_keys::instruments, "must be a list of stem names");
    std::vector<std::string> out;
    for (const auto& item : list)
    {
        if (!item.IsScalar())
            throw entryError(config_keys::training, config_keys::instruments, "must be a list of stem names");
        out.push_back(item.as<std::string>());
    }
    return out;
}

std::string SeparationConfig::targetInstrument() const
{
    const YAML::Node value = section(config_keys::training)[config_keys::targetInstrument];
    if (!value.IsDefined() || value.IsNull())
        return {};
    // An empty list means no target, but a list holding a single name is still an error and is not
    // unwrapped.
    if (value.IsSequence())
    {
        if (value.size() == 0)
            return {};
        throw entryError(config_keys::training, config_keys::targetInstrument, "must be one stem name");
    }
    if (!value.IsScalar())
        throw entryError(config_keys::training, config_keys::targetInstrument, "must be one stem name");
    const auto text = value.as<std::string>();
    // YAML's false spellings mean no target.
    if (text == "false" || text == "False" || text == "FALSE" || text == "no" || text == "off")
        return {};
    return text;
}

bool SeparationConfig::useAmp(bool fallback) const
{
    const YAML::Node value = section(config_keys::training)[config_keys::useAmp];
    if (!value.IsDefined() || value.IsNull())
        return fallback;
    return flag(value, config_keys::training, config_keys::useAmp);
}

bool SeparationConfig::useAmpRequired() const
{
    // Null fails here as missing, whereas useAmp answers it with the fallback.
    return flag(entry(section(config_keys::training), config_keys::training, config_keys::useAmp),
                config_keys::training, config_keys::useAmp);
}

SeparationConfig loadSeparationConfig(const std::string& text, const std::string& modelType)
{
    YAML::Node root;
    try
    {
        root = YAML::Load(text);
    }
    catch (const YAML::Exception& e)
    {
        throw std::runtime_error(std::string("configuration is not valid YAML: ") + e.what());
    }
    SeparationConfig config(root);
    // Called only for its exception, so that a missing training section is reported before the
    // entries are checked.
    config.section(config_keys::training);

    int64_t chunk = 0;
    if (modelType == model_types::demucs)
    {
        chunk = config.demucsChunkSize();
        if (chunk < 1)
            throw std::runtime_error(
                "configuration chunk length (training.segment x training.samplerate) must be positive");
        // The value is discarded; the call makes a missing or non-boolean flag fail at load. Other
        // model types may omit the flag, but a malformed one still fails.
        config.useAmpRequired();
    }
    else
    {
        chunk = config.chunkSize();
        if (chunk < 10)
            throw entryError(config_keys::audio, config_keys::chunkSize, "must be at least 10");
        config.useAmp(false);
    }
    const auto overlap = config.overlapCount();
    // The chunk length bounds the overlap, so this test has to follow both branches; with a chunk
    // of 10, overlaps from 1 to 10 pass.
    if (overlap < 1 || overlap > chunk)
        throw entryError(config_keys::inference, config_keys::overlapCount,
                         "must lie between 1 and the chunk length " + std::to_string(chunk));
    if (config.batchSize() < 1)
        throw entryError(config_keys::inference, config_keys::batchSize, "must be at least 1");

    const auto stems = config.instruments();
    if (stems.empty())
        throw entryError(config_keys::training, config_keys::instruments, "must name at least one stem");
    for (const auto& stem : stems)
        checkStemName(stem);
    const auto target = config.targetInstrument();
    if (!target.empty())
        checkStemName(target);
    return config;
}

std::vector<std::string> prefer_target_instrument(const SeparationConfig& config)
{
    // Empty text stands for no target. A configured target is returned whether or not the
    // instruments list contains it.
    const auto target = config.targetInstrument();
    if (!target.empty())
        return { target };
    return config.instruments();
}
}
