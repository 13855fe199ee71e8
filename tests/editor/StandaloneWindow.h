#pragma once

#include <cmath>
#include <memory>

#include "EditorTestHelpers.h"

// The window as the standalone application shows it.
struct StandaloneWindow
{
    // With a state, the application restores it before it opens the window,
    // as it does on every start.
    explicit StandaloneWindow(const juce::MemoryBlock* state = nullptr)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<PexoraAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->setRateAndBufferSizeDetails(44100.0, blockSize);
        processor->prepareToPlay(44100.0, blockSize);
        if (state != nullptr)
            processor->setStateInformation(state->getData(), (int) state->getSize());
        editor.reset(dynamic_cast<PexoraAudioProcessorEditor*>(processor->createEditor()));
        pumpMessages();
    }
    ~StandaloneWindow()
    {
        editor.reset();
        processor.reset();
    }

    // One block as the audio device would run it; returns the RMS of a stem bus and the main mix.
    std::pair<float, float> runBlock(int stemBus)
    {
        juce::AudioBuffer<float> buffer(
            juce::jmax(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        const int first = 2 + 2 * stemBus;
        return { buffer.getRMSLevel(first, 0, blockSize), buffer.getRMSLevel(0, 0, blockSize) };
    }

    static constexpr int blockSize = 512;
    std::unique_ptr<PexoraAudioProcessor> processor;
    std::unique_ptr<PexoraAudioProcessorEditor> editor;
};

// A second of drum-like noise, named as given.
inline juce::File writeInput(const juce::File& folder, const juce::String& name = "Drums Take 1.wav")
{
    const auto file = folder.getChildFile(name);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> audio(2, 44100);
    juce::Random random(7);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < audio.getNumSamples(); ++k)
            audio.setSample(c, k, (random.nextFloat() - 0.5f) * std::exp(-(k % 11025) / 2000.0f));
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    return file;
}
