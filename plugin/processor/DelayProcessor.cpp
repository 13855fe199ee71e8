#include "processor/DelayProcessor.h"

void DelayProcessor::prepare(double newSampleRate, int samplesPerBlock, int numChannels)
{
    ringSize = samplesPerBlock + (int) (newSampleRate + newSampleRate);
    ring.setSize(numChannels, ringSize, false, false, false);
    ring.clear();
    writePosition = 0;
    delay = 0;
    sampleRate = newSampleRate;
    channelCount = numChannels;
}

void DelayProcessor::clear() noexcept
{
    ring.clear();
    writePosition = 0;
}

void DelayProcessor::processBlock(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const int n = input.getNumSamples();
    if (ringSize <= 0 || n <= 0 || n > ringSize)
        return;
    const int d = juce::jlimit(0, ringSize, delay);
    const int channels = juce::jmin(channelCount, input.getNumChannels(), output.getNumChannels(), ring.getNumChannels());
    const int w = writePosition;
    const int r = (ringSize + w - d) % ringSize;

    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer(c);
        float* data = ring.getWritePointer(c);
        const int first = juce::jmin(n, ringSize - w);
        juce::FloatVectorOperations::copy(data + w, in, first);
        if (first < n)
            juce::FloatVectorOperations::copy(data, in + first, n - first);

        float* out = output.getWritePointer(c);
        const int firstRead = juce::jmin(n, ringSize - r);
        juce::FloatVectorOperations::copy(out, data + r, firstRead);
        if (firstRead < n)
            juce::FloatVectorOperations::copy(out + firstRead, data, n - firstRead);
    }
    writePosition = (w + n) % ringSize;
}
