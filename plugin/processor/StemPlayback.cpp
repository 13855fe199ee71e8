#include "processor/StemPlayer.h"

// The audio thread's side of the stems: the part of a block inside the
// playback window runs each stem's slice through its chain, to its own bus
// and into the main mix.

int StemPlayer::prepare(double sampleRate, int samplesPerBlock, int inputChannels, int mainOutputChannels)
{
    int maxLookahead = 0;
    for (auto* stem : stemProcessors)
    {
        stem->prepareToPlay(sampleRate, samplesPerBlock);
        maxLookahead = juce::jmax(maxLookahead, stem->getLookaheadSamples());
    }
    latency = maxLookahead + (int) ((float) sampleRate / 44100.0f * 3528.0f);

    for (auto& delay : delayProcessors)
    {
        delay.prepare(sampleRate, samplesPerBlock, inputChannels);
        delay.delay = latency;
    }

    const int steps = (int) std::floor(sampleRate / samplesPerBlock * (double) 0.1f);
    for (auto& smoother : gainSmoothers)
        smoother.reset(steps);

    // Scratch space of the audio thread; stems have at most two channels
    // after loading, but a file may bring more.
    const int scratchChannels = juce::jmax(2, inputChannels, mainOutputChannels);
    sliceBuffer.setSize(scratchChannels, samplesPerBlock, false, true, false);
    meterBuffer.setSize(juce::jmax(2, inputChannels), samplesPerBlock, false, true, false);
    monitorScratch.setSize(juce::jmax(2, mainOutputChannels), samplesPerBlock, false, true, false);
    stemMidi.ensureSize(4096);
    preparedSampleRate = sampleRate;

    scheduleStemConversion();

    // Settings from the parameter tree reach the chains even without an editor.
    parameters.forgetApplied();
    applyStemSettingsFromParameters();
    return latency;
}

void StemPlayer::applyStemSettingsFromParameters() noexcept
{
    for (int i = 0; i < juce::jmin(numStems, stemProcessors.size()); ++i)
        parameters.handTo(i, *stemProcessors.getUnchecked(i), true);
}

void StemPlayer::restartMeterAndCompensationDelays() noexcept
{
    for (int i = 1; i < numDelayProcessors; ++i)
    {
        delayProcessors[(size_t) i].clear();
        if (i - 1 < stemProcessors.size())
            stemProcessors.getUnchecked(i - 1)->resetCompensationDelay();
    }
}

void StemPlayer::restartInputMonitor() noexcept
{
    delayProcessors[0].clear();
}

void StemPlayer::monitorInput(const juce::AudioBuffer<float>& inputView, juce::AudioBuffer<float>& destination) noexcept
{
    int written = 0;
    if (inputView.getNumSamples() > 0 && inputView.getNumChannels() > 0)
    {
        auto& delay = delayProcessors[0];
        delay.processBlock(inputView, destination);
        written = juce::jmin(delay.getNumChannels(), inputView.getNumChannels(), destination.getNumChannels());
    }
    // Channels without an input (a mono input on the stereo main bus) hold
    // whatever the host left there.
    for (int c = written; c < destination.getNumChannels(); ++c)
        destination.clear(c, 0, destination.getNumSamples());
}

void StemPlayer::playStems(juce::AudioBuffer<float>& mainView, juce::AudioBuffer<float>* stemBuses, int numStemBuses,
                           const juce::AudioBuffer<float>& inputView, juce::MidiBuffer& midi, juce::int64 pos, int n,
                           int midiOffset, juce::int64 windowStart) noexcept
{
    // The loader holds this lock while it swaps stems; this block then plays nothing.
    const juce::SpinLock::ScopedTryLockType stemAccess(stemLock);
    if (!stemAccess.isLocked() || !stemsLoaded.load())
    {
        mainView.clear();
        flushStemNoteOffs(midi, midiOffset);
        return;
    }

    const juce::int64 longest = longestStemLength.load();
    if (longest == 0)
    {
        // Nothing to play: the input, delayed by the latency the host compensates.
        monitorInput(inputView, mainView);
        flushStemNoteOffs(midi, midiOffset);
        return;
    }

    // Stems at another rate are being converted: silent until they are swapped in.
    if (!stemsPlayableAt(preparedSampleRate))
    {
        mainView.clear();
        flushStemNoteOffs(midi, midiOffset);
        return;
    }

    // The chains still hold the last `tail` samples of a stem when its end has
    // gone in, so the window stays open until they have come out.
    const juce::int64 tail = latency;
    const juce::int64 playLength = longest + tail;
    const juce::int64 start = windowStart;
    const bool overlaps = start < pos + n && pos < start + playLength;
    if (!overlaps)
    {
        monitorInput(inputView, mainView);
        flushStemNoteOffs(midi, midiOffset);
        return;
    }

    if (inputView.getNumSamples() > 0 && inputView.getNumChannels() > 0 && n <= monitorScratch.getNumSamples())
    {
        juce::AudioBuffer<float> scratch(monitorScratch.getArrayOfWritePointers(), mainView.getNumChannels(), n);
        monitorInput(inputView, scratch);
    }
    mainView.clear();

    int outOffset = 0;
    juce::int64 stemStart = 0;
    juce::int64 count = 0;
    if (pos < start)
    {
        outOffset = (int) (start - pos);
        count = juce::jmin((juce::int64)(n - outOffset), playLength);
    }
    else
    {
        stemStart = pos - start;
        count = juce::jmin((juce::int64) n, playLength - stemStart);
    }

    for (int i = 0; i < (int) gainSmoothers.size() && i < numStems; ++i)
        gainSmoothers[(size_t) i].setTargetValue(parameters.gain(i));

    const auto mix = parameters.mixGains();

    const int numStemsLoaded = juce::jmin(stemBuffers.size(), stemProcessors.size(), numStems);
    for (int i = 0; i < numStemsLoaded; ++i)
    {
        const auto* stem = stemBuffers.getUnchecked(i);
        auto* chain = stemProcessors.getUnchecked(i);
        if (stem == nullptr || stem->getNumSamples() == 0 || stem->getNumChannels() == 0)
        {
            if (chain->hasPendingNoteOffs())
                chain->flushPendingNoteOffs(midi, midiOffset + outOffset);
            continue;
        }
        const juce::int64 stemLength = stem->getNumSamples();
        const int ni = (int) juce::jmin(count, stemLength + tail - stemStart);
        if (ni <= 0 || ni > sliceBuffer.getNumSamples())
        {
            if (chain->hasPendingNoteOffs())
                chain->flushPendingNoteOffs(midi, midiOffset + outOffset);
            continue;
        }
        // Past the stem's end the chain runs on silence until it has played out.
        const int available = (int) juce::jlimit((juce::int64) 0, (juce::int64) ni, stemLength - stemStart);

        // Chains work on two channels: a mono stem feeds both.
        const int sliceChannels = 2;
        for (int c = 0; c < sliceChannels; ++c)
        {
            if (available > 0)
                sliceBuffer.copyFrom(c, 0, *stem, c % stem->getNumChannels(), (int) stemStart, available);
            if (available < ni)
                sliceBuffer.clear(c, available, ni - available);
        }
        juce::AudioBuffer<float> slice(sliceBuffer.getArrayOfWritePointers(), sliceChannels, ni);

        stemMidi.clear();
        stemProcessors.getUnchecked(i)->processBlock(slice, &stemMidi);
        if (!stemMidi.isEmpty())
            midi.addEvents(stemMidi, 0, -1, midiOffset + outOffset);

        // Mute and solo act at once; only the gain ramps.
        float g = gainSmoothers[(size_t) i].getNextValue();
        if (mix.silences(i))
            g = 0.0f;

        // Meter: the slice delayed like the monitored signals, scaled and clipped.
        auto& meterDelay = delayProcessors[(size_t) (i + 1)];
        const int meterChannels = juce::jmin(sliceChannels, meterDelay.getNumChannels(), meterBuffer.getNumChannels());
        if (meterChannels > 0 && i < (int) stemPeaks.size())
        {
            juce::AudioBuffer<float> meter(meterBuffer.getArrayOfWritePointers(), meterChannels, ni);
            meterDelay.processBlock(slice, meter);
            float level = 0.0f;
            for (int c = 0; c < meterChannels; ++c)
            {
                float* data = meter.getWritePointer(c);
                juce::FloatVectorOperations::multiply(data, g, ni);
                juce::FloatVectorOperations::clip(data, data, -1.0f, 1.0f, ni);
                const auto range = juce::FloatVectorOperations::findMinAndMax(data, ni);
                level = juce::jmax(level, std::abs(range.getStart()), std::abs(range.getEnd()));
            }
            auto& peak = stemPeaks[(size_t) i];
            if (level > peak.load(std::memory_order_relaxed))
                peak.store(level, std::memory_order_relaxed);
        }

        if (!juce::approximatelyEqual(g, 0.0f))
            for (int c = 0; c < mainView.getNumChannels(); ++c)
                mainView.addFrom(c, outOffset, slice, c % sliceChannels, 0, ni, g);

        if (i < numStemBuses)
        {
            auto& bus = stemBuses[i];
            for (int c = 0; c < bus.getNumChannels(); ++c)
                bus.addFrom(c, outOffset, slice, c % sliceChannels, 0, ni);
        }
    }

    for (int c = 0; c < mainView.getNumChannels(); ++c)
    {
        float* data = mainView.getWritePointer(c);
        juce::FloatVectorOperations::clip(data, data, -1.0f, 1.0f, mainView.getNumSamples());
    }
    for (int b = 0; b < numStemBuses; ++b)
        for (int c = 0; c < stemBuses[b].getNumChannels(); ++c)
        {
            float* data = stemBuses[b].getWritePointer(c);
            juce::FloatVectorOperations::clip(data, data, -1.0f, 1.0f, stemBuses[b].getNumSamples());
        }
}

void StemPlayer::flushStemNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    for (auto* chain : stemProcessors)
        if (chain != nullptr && chain->hasPendingNoteOffs())
            chain->flushPendingNoteOffs(midi, sampleOffset);
}
