// libFuzzer target over the host state restore: each input is a blob handed
// to setStateInformation of a prepared processor, as a host opening a project
// does; the restored state must then play a block and save again. One
// processor serves every input (building and preparing one costs more than a
// restore); an artifact is replayed alone into a fresh one.
#include <cstddef>
#include <cstdint>

#include "FuzzHome.h"
#include "processor/PexoraAudioProcessor.h"

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 256;
PexoraAudioProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterFuzzHome();
    // Never shut down: at exit it would run after the framework's own statics are gone.
    new juce::ScopedJuceInitialiser_GUI();
    processor = new PexoraAudioProcessor();
    processor->setRateAndBufferSizeDetails(hostRate, blockSize);
    processor->prepareToPlay(hostRate, blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;
    processor->setStateInformation(data, (int) size);

    juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    return 0;
}
