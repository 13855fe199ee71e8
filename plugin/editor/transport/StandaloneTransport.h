#pragma once

#include <algorithm>
#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

// The play head of the standalone application, which has no host to play:
// the window starts, stops and seeks it, and the processor reads it once
// per block, which advances it by one block while it plays.
class StandaloneTransport : public juce::AudioPlayHead
{
public:
    explicit StandaloneTransport(juce::AudioProcessor& owner) : processor(owner) {}

    juce::Optional<PositionInfo> getPosition() const override;

    void play() { playing.store(true); }
    void stop() { playing.store(false); }
    bool isPlaying() const { return playing.load(); }
    void setPosition(juce::int64 samples) { position.store(std::max<juce::int64>(0, samples)); }
    juce::int64 getPositionInSamples() const { return position.load(); }
    // Playback stops by itself here (the end of the stems); 0 for none.
    void setEnd(juce::int64 samples) { end.store(samples); }

private:
    juce::AudioProcessor& processor;
    mutable std::atomic<bool> playing { false };
    mutable std::atomic<juce::int64> position { 0 };
    std::atomic<juce::int64> end { 0 };
};
