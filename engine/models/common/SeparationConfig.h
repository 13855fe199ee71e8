#pragma once

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace pexora
{
// Section and entry names of a model configuration (YAML).
namespace config_keys
{
inline constexpr const char* model = "model";      // network constructor options
inline constexpr const char* modelV2 = "model_v2"; // the band-split RNN v2's constructor options
inline constexpr const char* audio = "audio";
inline constexpr const char* chunkSize = "chunk_size"; // audio: samples per chunk
inline constexpr const char* inference = "inference";
inline constexpr const char* overlapCount = "num_overlap"; // inference: chunks covering a sample
inline constexpr const char* batchSize = "batch_size";     // inference: chunks per network call
inline constexpr const char* training = "training";
inline constexpr const char* instruments = "instruments";            // training: stem list
inline constexpr const char* targetInstrument = "target_instrument"; // training: optional single stem
inline constexpr const char* useAmp = "use_amp";                     // training: mixed precision
inline constexpr const char* segment = "segment";                    // training: Demucs chunk = segment x samplerate
inline constexpr const char* samplerate = "samplerate";
inline constexpr const char* channels = "channels";    // training: Demucs audio channel count
inline constexpr const char* modelKind = "model_kind"; // top level: Demucs kind and its options section
}

// The parsed model configuration of one job: a tree of named sections.
class SeparationConfig
{
public:
    SeparationConfig() = default;
    explicit SeparationConfig(YAML::Node root);

    const YAML::Node& root() const { return tree; }
    // A section by name; throws naming it when absent or not a map.
    YAML::Node section(const std::string& name) const;

    int64_t chunkSize() const;
    int64_t overlapCount() const;
    int64_t batchSize() const;
    int64_t demucsChunkSize() const;
    std::vector<std::string> instruments() const;
    // Absent, null, false, empty text or empty list: none.
    std::string targetInstrument() const;
    bool useAmp(bool fallback) const;
    bool useAmpRequired() const;

private:
    YAML::Node tree;
};

// Parses a configuration and checks the values the separation of `modelType`
// needs (chunk length, overlap, batch size, stem names), so that a bad value
// fails the job at load instead of inside the chunk loop.
SeparationConfig loadSeparationConfig(const std::string& text, const std::string& modelType);

// The stems a job produces: the target stem alone when one is configured,
// otherwise the stem list in its configured order.
std::vector<std::string> prefer_target_instrument(const SeparationConfig& config);
}
