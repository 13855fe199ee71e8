/*
 * Drives a whole processor the way a host does and moves audio between buffers and files. Host
 * prepares the processor, feeds it blocks and moves a fake transport along; the file functions
 * write WAV or FLAC and read them back with their format details. loadStemsFromBuffers joins the
 * two sides: it writes buffers as stem files into the processor's own folder and loads them from
 * there.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "common/FakePlayHead.h"
#include "processor/PexoraAudioProcessor.h"

#include <functional>
#include <memory>
#include <vector>

namespace recstate_test
{
// The position in this list is the stem's index, so entry i names the file for buffer i.
const juce::StringArray stemFileNames { "kick", "snare", "hh", "toms", "ride", "crash", "other" };

// Channels of the host buffer: one stereo input sharing the first channels
// with the main output, then seven stereo stem buses.
constexpr int hostChannels = 16;

// A processor prepared like a host would, with a transport of the test's.
struct Host
{
    // The bus layout has to be settled before prepareToPlay, which sizes things for it.
    explicit Host(double rate = 44100.0, int block = 512, bool monoInput = false) : blockSize(block)
    {
        if (monoInput)
        {
            auto layout = processor.getBusesLayout();
            layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
            processor.setBusesLayout(layout);
        }
        // prepareToPlay alone doesn't change what getSampleRate and getBlockSize return; this call
        // does.
        processor.setRateAndBufferSizeDetails(rate, block);
        processor.prepareToPlay(rate, block);
        processor.setPlayHead(&head);
    }

    // Runs one block whose input channel c, sample j is input(c, position + j);
    // returns the whole host buffer after processing.
    juce::AudioBuffer<float> run(int n, const std::function<float(int, juce::int64)>& input = {})
    {
        juce::AudioBuffer<float> buffer(hostChannels, n);
        buffer.clear();
        // An empty function leaves the input silent.
        if (input)
            for (int c = 0; c < processor.getTotalNumInputChannels(); ++c)
                for (int j = 0; j < n; ++j)
                    buffer.setSample(c, j, input(c, head.samplePosition + j));
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        // The transport moves after the block, so input sees the position of the block's first
        // sample, and consecutive calls join up. While stopped, the position stays where it is.
        if (head.playing)
            head.samplePosition += n;
        return buffer;
    }

    PexoraAudioProcessor processor;
    FakePlayHead head;
    int blockSize;
};

inline juce::AudioBuffer<float> makeBuffer(int channels, int length, const std::function<float(int, int)>& value)
{
    juce::AudioBuffer<float> buffer(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            buffer.setSample(c, k, value(c, k));
    return buffer;
}

// The extension picks the format: flac gives FLAC, anything else WAV. An existing file is deleted
// first because the stream would otherwise append to it.
inline void writeAudioFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate = 44100.0,
                           int bits = 32)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        new juce::FileOutputStream(file), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

struct ReadBack
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::String formatName;
};

inline ReadBack readAudioFile(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    ReadBack result;
    // A missing or unreadable file comes back as the defaults, so a sampleRate of 0 tells the
    // caller that nothing was read.
    if (reader == nullptr)
        return result;
    result.audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.formatName = reader->getFormatName();
    return result;
}

inline void setParameter(PexoraAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameterTree.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// The raw value is in the parameter's own units, not 0 to 1, so it compares directly with what
// setParameter was given.
inline float parameterValue(PexoraAudioProcessor& processor, const juce::String& id)
{
    return processor.parameterTree.getRawParameterValue(id)->load();
}

// Per-project folders made by the processor itself, with stem files written
// into its stems folder and loaded.
inline void loadStemsFromBuffers(PexoraAudioProcessor& processor, const std::vector<juce::AudioBuffer<float>>& stems,
                                 const juce::String& extension = ".wav")
{
    // This sets stemsFolder, so it must run before the files are written.
    processor.create_audio_folder();
    for (size_t i = 0; i < stems.size(); ++i)
        if (stems[i].getNumSamples() > 0)
            writeAudioFile(processor.stemsFolder.getChildFile(stemFileNames[(int) i] + extension), stems[i]);
    processor.loadStems(processor.stemsFolder, stemFileNames);
    // loadStems clears this flag, so it can be set only afterwards.
    processor.stemsLoaded.store(true);
}
}
