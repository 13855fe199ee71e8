#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// A short synthesised stereo drum groove (kick, snare, hi-hat, toms, ride,
// crash): two bars at 120 BPM, the same every time.
juce::AudioBuffer<float> renderDrumGroove(double sampleRate);

// Writes the buffer as a 24-bit WAV file.
bool writeWavFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
