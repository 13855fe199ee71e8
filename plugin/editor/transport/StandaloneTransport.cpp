/*
 * Reports the position for a block and, while playing, moves it on by one block, so every call
 * counts as a block played.
 */
#include "editor/transport/StandaloneTransport.h"

juce::Optional<juce::AudioPlayHead::PositionInfo> StandaloneTransport::getPosition() const
{
    PositionInfo info;
    const bool isOn = playing.load();
    const juce::int64 pos = position.load();
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 44100.0;
    info.setIsPlaying(isOn);
    info.setTimeInSamples(pos);
    info.setTimeInSeconds((double) pos / rate);
    if (isOn)
    {
        const juce::int64 next = pos + juce::jmax(1, processor.getBlockSize());
        const juce::int64 stopAt = end.load();
        // With an end of 1000 and blocks of 512, the call at 512 reaches 1024 and stops, yet still
        // reports itself as playing.
        if (stopAt > 0 && next >= stopAt)
            playing.store(false);
        auto expected = pos; // a seek in between wins
        position.compare_exchange_strong(expected, next);
    }
    return info;
}
