#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Number of stems and of per-stem parameters.
constexpr int numStems = 7;
constexpr int parametersPerStem = 17;

// The 119 automatable parameters, 17 per stem, stem-major.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Parameter ID of one stem: the base name followed by the stem index ("gain0").
juce::String stemParameterId(const char* base, int stemIndex);

// "C-1" .. "G9", sharps only.
juce::String midiNoteName(int noteNumber);
