#pragma once

#include <juce_core/juce_core.h>

// Moving the project folder (the stems folder's parent) into a folder
// "Pexora" in a place the user chose.
namespace StemsFolderMove
{
enum class Result
{
    moved,            // copied and the old folder removed
    copiedOldKept,    // copied; the old folder could not be (or must not be) removed
    noStemsFolder,    // the current stems folder is missing
    cannotCreateRoot, // no "Pexora" folder in the chosen place
    intoItself,       // the destination is the project folder or lies inside it
    copyFailed,       // nothing usable was copied
};

struct Outcome
{
    Result result = Result::noStemsFolder;
    juce::File stemsFolder, inputFolder; // the new folders, when copied
    bool copied() const { return result == Result::moved || result == Result::copiedOldKept; }
};

Outcome move(const juce::File& chosenFolder, const juce::File& currentStemsFolder);

// Title-less message shown for a result.
juce::String messageFor(Result);
} // namespace StemsFolderMove
