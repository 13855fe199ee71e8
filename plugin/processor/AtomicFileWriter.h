#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Files the plug-in writes for the user appear under their final name only
// when complete: each is written to a temporary file beside the target,
// checked, and then renamed over the target. On failure the target is left
// as it was and the temporary file is removed.
namespace atomicfile
{
// Writes audio (all channels, all samples) with the format at the rate and
// bit depth; checks that the written file reads back with the same length
// and channel count.
juce::Result writeAudio(const juce::File& target, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio,
                        double sampleRate, int bitsPerSample);

// Copies source byte for byte.
juce::Result copyFile(const juce::File& source, const juce::File& target);
}
