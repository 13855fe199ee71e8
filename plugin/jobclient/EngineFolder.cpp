/*
 * Takes the engine's folder from PEXORA_ENGINE_DIR, or the built-in default when that is unset or
 * empty, and finds enginehost inside it.
 */
#include "jobclient/EngineFolder.h"

#include <cstdlib>

juce::File engineFolder()
{
    if (const char* overridden = std::getenv("PEXORA_ENGINE_DIR"); overridden != nullptr && *overridden != 0)
        return juce::File(juce::String::fromUTF8(overridden));
    return juce::File(PEXORA_DEFAULT_ENGINE_DIR);
}

juce::File engineHostFile()
{
    return engineFolder().getChildFile("enginehost");
}
