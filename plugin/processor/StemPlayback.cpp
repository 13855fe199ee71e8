#include "processor/PexoraAudioProcessor.h"

// The part of a block inside the stems' playback window: each stem's slice
// runs through its chain, goes to its own bus and into the main mix.

void PexoraAudioProcessor::playStems(juce::AudioBuffer<float>& mainView, juce::AudioBuffer<float>* stemBuses, int numStemBuses,
                                     const juce::AudioBuffer<float>& inputView, juce::MidiBuffer& midi, juce::int64 pos, int n) noexcept
{
    // The loader holds this lock while it swaps stems; this block then plays nothing.
    const juce::SpinLock::ScopedTryLockType stemAccess(stemLock);
    if (! stemAccess.isLocked() || ! stemsLoaded.load())
    {
        mainView.clear();
        flushStemNoteOffs(midi, 0);
        return;
    }

    const juce::int64 longest = longestStemLength.load();
    if (longest == 0)
    {
        flushStemNoteOffs(midi, 0);
        return;
    }

    const juce::int64 start = recordingStartSample.load();
    const bool overlaps = start < pos + n && pos <= start + longest;
    if (! overlaps)
    {
        monitorInput(inputView, mainView);
        flushStemNoteOffs(midi, 0);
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
        count = juce::jmin((juce::int64) (n - outOffset), longest);
    }
    else
    {
        const juce::int64 offset = pos - start;
        if (offset >= longest)
            return;
        count = offset + n <= longest ? n : longest - offset;
        stemStart = offset;
    }

    for (int i = 0; i < (int) gainSmoothers.size() && i < numStems; ++i)
        gainSmoothers[(size_t) i].setTargetValue(stemParameters[(size_t) i].gain->load(std::memory_order_relaxed));

    bool anySolo = false;
    for (int k = 0; k < numStems && ! anySolo; ++k)
        anySolo = stemParameters[(size_t) k].solo->load(std::memory_order_relaxed) > 0.5f;

    const int numStemsLoaded = juce::jmin(stemBuffers.size(), stemProcessors.size(), numStems);
    for (int i = 0; i < numStemsLoaded; ++i)
    {
        const auto* stem = stemBuffers.getUnchecked(i);
        const int ni = stem == nullptr ? 0 : (int) juce::jmin(count, (juce::int64) stem->getNumSamples() - stemStart);
        if (stem == nullptr || stem->getNumSamples() == 0 || stem->getNumChannels() == 0 || ni <= 0
            || ni > sliceBuffer.getNumSamples())
        {
            auto* chain = stemProcessors.getUnchecked(i);
            if (chain->hasPendingNoteOffs())
                chain->flushPendingNoteOffs(midi, outOffset);
            continue;
        }

        // Chains work on two channels: a mono stem feeds both.
        const int sliceChannels = 2;
        for (int c = 0; c < sliceChannels; ++c)
            sliceBuffer.copyFrom(c, 0, *stem, c % stem->getNumChannels(), (int) stemStart, ni);
        juce::AudioBuffer<float> slice(sliceBuffer.getArrayOfWritePointers(), sliceChannels, ni);

        stemMidi.clear();
        stemProcessors.getUnchecked(i)->processBlock(slice, &stemMidi);
        if (! stemMidi.isEmpty())
            midi.addEvents(stemMidi, 0, -1, outOffset);

        float g = gainSmoothers[(size_t) i].getNextValue();
        const auto& p = stemParameters[(size_t) i];
        if (anySolo)
        {
            if (p.solo->load(std::memory_order_relaxed) <= 0.5f)
                g = 0.0f;
        }
        else if (p.mute->load(std::memory_order_relaxed) > 0.5f)
        {
            g = 0.0f;
        }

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

        if (! juce::approximatelyEqual(g, 0.0f))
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

void PexoraAudioProcessor::flushStemNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    for (auto* chain : stemProcessors)
        if (chain != nullptr && chain->hasPendingNoteOffs())
            chain->flushPendingNoteOffs(midi, sampleOffset);
}
