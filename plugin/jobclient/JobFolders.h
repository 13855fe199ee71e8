#pragma once

#include <juce_core/juce_core.h>

// Whether a folder is one of the plug-in's own project folders, named
// `leafName` ("input" or "stems"): a project folder inside a "Pexora"
// folder, inside "Pexora"/"Audio", or the "Pexora" root's "cache". A folder
// restored from a project file may name anything; only these get emptied.
bool isPluginProjectFolder(const juce::File& folder, const juce::String& leafName);

// Deletes the files directly in the folder, hidden ones included; sub-folders
// and their contents stay. Returns false when a file could not be deleted.
bool deleteFilesIn(const juce::File& folder);
