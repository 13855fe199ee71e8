#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class InputRecorder;
class ProjectFolders;
class StemPlayer;

// The state the host keeps in its project: one XML element in the
// framework's binary wrapper, holding the session values below, the project
// folder, the stems and their presets, and the parameters.
class HostState
{
public:
    HostState(juce::AudioProcessorValueTreeState& parameters, ProjectFolders& folders, StemPlayer& player,
              InputRecorder& recorder);

    void save(juce::MemoryBlock& destData);
    // False when the blob is not a state of ours (nothing changed then).
    bool restore(const void* data, int sizeInBytes);

    // Session values that belong to no other part.
    int editorWidth = 800;
    int editorHeight = 630;
    std::atomic<bool> audioProcessed { false };
    juce::String separationMode { "Full Mix" };
    juce::String lastProcessedMode { "Full Mix" };

private:
    void restoreStems(const juce::XmlElement* stems);

    juce::AudioProcessorValueTreeState& parameterTree;
    ProjectFolders& folders;
    StemPlayer& player;
    InputRecorder& recorder;
};
