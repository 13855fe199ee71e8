#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A host transport under the test's control. It reports no position at all
// without `hasPosition`, and its time in seconds with `useSeconds`, as some
// hosts do.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        if (useSeconds)
            info.setTimeInSeconds((double) samplePosition / sampleRate);
        else
            info.setTimeInSamples(samplePosition);
        return info;
    }

    bool hasPosition = true;
    bool playing = false;
    bool useSeconds = false;
    double sampleRate = 44100.0;
    juce::int64 samplePosition = 0;
};
