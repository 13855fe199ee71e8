#pragma once

#include <juce_core/juce_core.h>

// What one separation job asks of the engine.
struct EngineJobSettings
{
    bool forceCpu = true;
    juce::File inputFolder;
    juce::File stemsFolder;
    double outputRate = 44100.0;
    bool flacStems = false;
};

// The engine's argument list for a job, in the engine's order.
juce::StringArray buildEngineArguments(const EngineJobSettings& settings);

// The "start" command line: {"command": "start", "args": [...]} followed by a
// line feed, spaced like the engine's own JSON library writes it and in
// plain ASCII (other characters escaped).
juce::String buildStartCommand(const juce::StringArray& arguments);

// A JSON string literal with everything outside printable ASCII escaped.
juce::String quoteJsonAscii(const juce::String& text);

// Only an Apple-silicon Mac computes off the processor; here, never.
bool isRunningOnAppleSiliconCPU();
