/*
 * Turns the start command's argument list into a JobOptions. parseJobOptions splits each item at
 * its first equals sign and looks the name up in two tables, one for bare flags and one for
 * options with a value; the setter found there converts the value and stores it. Any refusal is
 * thrown as an OptionError, so a caller never sees partly filled options.
 */
#include "service/EngineOptions.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "service/SampleRates.h"

namespace pexora
{
namespace
{
int integerValue(const std::string& option, const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading spaces, so " 5" is refused by the isspace test, which runs last because
    // it needs a first character. The INT_MIN and INT_MAX tests matter where long is wider than
    // int. A sign is accepted: "-1" gives -1.
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX
        || std::isspace(static_cast<unsigned char>(text[0])))
        throw OptionError("option " + option + ": invalid int value: '" + text + "'");
    return static_cast<int>(value);
}

using ValueSetter = std::function<void(JobOptions&, const std::string& name, const std::string& value)>;
using FlagSetter = std::function<void(JobOptions&)>;

// Adding an option takes one entry here; the setter receives the option's name only for its error
// messages. The table is built on the first call and not changed afterwards.
const std::map<std::string, ValueSetter>& valueOptions()
{
    static const std::map<std::string, ValueSetter> options = {
        { "--input_folder", [](JobOptions& o, const std::string&, const std::string& v) { o.input_folder = v; } },
        { "--store_dir", [](JobOptions& o, const std::string&, const std::string& v) { o.store_dir = v; } },
        { "--output_rate",
          [](JobOptions& o, const std::string& n, const std::string& v) {
              o.output_rate = integerValue(n, v);
              if (o.output_rate < minSampleRate || o.output_rate > maxSampleRate)
                  throw OptionError("option " + n + ": the sample rate must lie from " + std::to_string(minSampleRate)
                                    + " to " + std::to_string(maxSampleRate) + " Hz");
          } },
        { "--config_path", [](JobOptions& o, const std::string&, const std::string& v) { o.config_path = v; } },
        { "--start_check_point",
          [](JobOptions& o, const std::string&, const std::string& v) { o.start_check_point = v; } },
        { modelTypeOption, [](JobOptions& o, const std::string&, const std::string& v) { o.model_type = v; } },
        { deviceIdsOption,
          [](JobOptions& o, const std::string& n, const std::string& v) {
              std::vector<int> ids;
              std::stringstream list(v);
              std::string item;
              // "0,1" gives 0 and 1, and "0," gives just 0, since getline yields no item after a
              // final comma. "0,,1" fails in integerValue on its empty middle item.
              while (std::getline(list, item, ','))
                  ids.push_back(integerValue(n, item));
              // An empty value yields no items at all, so the loop alone would let it pass.
              if (ids.empty())
                  throw OptionError("option " + n + ": expected one or more device numbers");
              // Replaces the list, so the default device 0 is not kept beside the given numbers.
              o.device_ids = ids;
          } },
    };
    return options;
}

const std::map<std::string, FlagSetter>& flagOptions()
{
    static const std::map<std::string, FlagSetter> flags = {
        { "--FLAC", [](JobOptions& o) { o.flac = true; } },
        { "--force_cpu", [](JobOptions& o) { o.force_cpu = true; } },
    };
    return flags;
}
}

JobOptions parseJobOptions(const std::vector<std::string>& arguments)
{
    JobOptions options;
    for (const auto& item : arguments)
    {
        const auto equals = item.find('=');
        // Without an equals sign, find returns npos and the whole item is the name. Only the first
        // sign splits: "--config_path=a=b" has the value "a=b".
        const std::string name = item.substr(0, equals);
        if (auto flag = flagOptions().find(name); flag != flagOptions().end())
        {
            // Even "--FLAC=" is refused, because the sign counts and not the text after it.
            if (equals != std::string::npos)
                throw OptionError("option " + name + ": ignored explicit argument '" + item.substr(equals + 1) + "'");
            flag->second(options);
            continue;
        }
        if (auto value = valueOptions().find(name); value != valueOptions().end())
        {
            if (equals == std::string::npos)
                throw OptionError("option " + name + ": expected one argument");
            value->second(options, name, item.substr(equals + 1));
            continue;
        }
        throw OptionError("unrecognized arguments: " + item);
    }
    return options;
}

std::string jobOptionsUsage()
{
    // Written by hand, apart from the two tables: a new option must be added here as well.
    return "usage: start [--input_folder=FOLDER] [--store_dir=FOLDER] [--output_rate=HZ] [--FLAC] "
           "[--config_path=NAME] [--start_check_point=NAME] [--force_cpu] [--model_type=TYPE] "
           "[--device_ids=N[,N...]]";
}
}
