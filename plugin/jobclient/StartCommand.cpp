/*
 * Turns the settings of a separation job into the engine's argument list, and that list into one
 * line of JSON. buildEngineArguments() makes the plain strings, and buildStartCommand() passes
 * each through quoteJsonAscii(), so the arguments must not be escaped beforehand.
 */
#include "jobclient/StartCommand.h"

#include "sampler/FileRateBounds.h"

#include <cstdio>

namespace
{
juce::String formatRate(double rate)
{
    char text[64];
    // %g drops trailing zeros and keeps six significant digits: 44100.0 becomes "44100" and
    // 22050.5 stays "22050.5".
    std::snprintf(text, sizeof(text), "%g", rate);
    return text;
}

void appendEscape(juce::String& out, unsigned int codeUnit)
{
    char text[16];
    std::snprintf(text, sizeof(text), "\\u%04x", codeUnit);
    out << text;
}
}

juce::StringArray buildEngineArguments(const EngineJobSettings& settings)
{
    juce::StringArray arguments;
    if (settings.forceCpu)
        arguments.add("--force_cpu");
    arguments.add("--config_path=pexora.yaml");
    arguments.add("--start_check_point=pexora3.ckpt");
    // Option and path form a single argument, so spaces in a folder name need no quoting.
    arguments.add("--input_folder=" + settings.inputFolder.getFullPathName());
    arguments.add("--store_dir=" + settings.stemsFolder.getFullPathName());
    // The engine writes stems at the same rates it reads files at; a file's
    // own rate beyond them (the standalone asks for it) would have the job
    // refused with no reason shown.
    arguments.add("--output_rate="
                  + formatRate(juce::jlimit((double) min_file_rate, (double) max_file_rate, settings.outputRate)));
    if (settings.flacStems)
        arguments.add("--FLAC");
    return arguments;
}

juce::String quoteJsonAscii(const juce::String& text)
{
    juce::String out("\"");
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        // Reads a whole code point and moves on; the loop header has no step of its own.
        const auto c = (unsigned int) p.getAndAdvance();
        switch (c)
        {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            default:
                if (c < 0x20 || (c > 0x7F && c < 0x10000))
                    appendEscape(out, c);
                else if (c >= 0x10000)
                {
                    const unsigned int v = c - 0x10000;
                    appendEscape(out, 0xD800 + (v >> 10));
                    appendEscape(out, 0xDC00 + (v & 0x3FF));
                }
                else
                    out << juce::String::charToString((juce::juce_wchar) c);
        }
    }
    out << "\"";
    return out;
}

juce::String buildStartCommand(const juce::StringArray& arguments)
{
    juce::StringArray quoted;
    for (const auto& argument : arguments)
        quoted.add(quoteJsonAscii(argument));
    // The closing line feed is the only raw one, since line breaks inside arguments are escaped.
    // One argument --FLAC gives {"command": "start", "args": ["--FLAC"]}.
    return "{\"command\": \"start\", \"args\": [" + quoted.joinIntoString(", ") + "]}\n";
}

bool isRunningOnAppleSiliconCPU()
{
    return false;
}
