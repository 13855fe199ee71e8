#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexora
{
// The parsed options of one start command.
struct JobOptions
{
    std::string input_folder;
    std::string store_dir;
    int output_rate = 44100;
    bool flac = false;
    std::string config_path = "pexora.yaml";
    std::string start_check_point; // empty: no weights
    bool force_cpu = false;
    std::optional<std::string> model_type;
    std::vector<int> device_ids { 0 };
};

// Names of the two options the plug-in never sends.
inline constexpr const char* modelTypeOption = "--model_type";
inline constexpr const char* deviceIdsOption = "--device_ids"; // one number or a comma list

class OptionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Parses "--name=value" items and bare flags in order; a later item wins over
// an earlier one. Unknown items, flags with a value, value options without one
// and values of the wrong kind are option errors. The model type stays unset
// when absent (the caller applies the default).
JobOptions parseJobOptions(const std::vector<std::string>& arguments);

// Usage line printed with an option error.
std::string jobOptionsUsage();
}
