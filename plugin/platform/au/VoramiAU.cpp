/*
 * Wraps the JUCE processor from createPluginFilter in a table of C functions that a host gets from
 * the exported factory. After open, initialize must succeed before audio is rendered, because it
 * prepares the processor, sizes the scratch buffer and sets the frame limit. render carries audio
 * through that buffer and hands over the transport through the play head that open attached to the
 * processor. State passes as one opaque block through the callbacks of the host's dictionary.
 */
#include "platform/au/VoramiAU.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Puts the first character in the top byte, so "aufx" gives 0x61756678; the array size of 5
// includes the terminating null. Casting to unsigned char first keeps a character above 127 from
// sign-extending into the other bytes.
constexpr uint32_t fourCharCode(const char (&code)[5])
{
    return ((uint32_t) (unsigned char) code[0] << 24) | ((uint32_t) (unsigned char) code[1] << 16)
           | ((uint32_t) (unsigned char) code[2] << 8) | (uint32_t) (unsigned char) code[3];
}

constexpr const char* stateKey = "jucePluginState";

class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // Only the sample time and the playing flag are set; tempo, seconds and the rest stay
        // empty for the processor.
        PositionInfo info;
        info.setTimeInSamples(sampleTime);
        info.setIsPlaying(playing);
        return info;
    }

    int64_t sampleTime = 0;
    bool playing = false;
};
}

struct VoramiAUInstance
{
    // Must stay ahead of processor: members are built in order and destroyed in reverse, so JUCE
    // is running for the processor's whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor { createPluginFilter() };
    HostPlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    uint32_t maximumFrames = 0;
};

namespace
{
VoramiAUInstance* open()
{
    auto* unit = new VoramiAUInstance();
    unit->processor->setPlayHead(&unit->playHead);
    return unit;
}

void close(VoramiAUInstance* unit)
{
    if (unit != nullptr)
        unit->processor->releaseResources();
    delete unit;
}

int32_t initialize(VoramiAUInstance* unit, double sampleRate, uint32_t maximumFrames)
{
    if (unit == nullptr || sampleRate <= 0.0 || maximumFrames == 0)
        return -1;
    auto& p = *unit->processor;
    p.setRateAndBufferSizeDetails(sampleRate, (int) maximumFrames);
    p.prepareToPlay(sampleRate, (int) maximumFrames);
    unit->maximumFrames = maximumFrames;
    // Inputs and outputs share the same channels during processing, so the larger count is needed:
    // 2 in and 10 out give 10 channels.
    unit->buffer.setSize(juce::jmax(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), (int) maximumFrames);
    unit->midi.ensureSize(4096);
    return 0;
}

uint32_t inputChannels(VoramiAUInstance* unit)
{
    return unit != nullptr ? (uint32_t) unit->processor->getTotalNumInputChannels() : 0;
}
uint32_t outputChannels(VoramiAUInstance* unit)
{
    return unit != nullptr ? (uint32_t) unit->processor->getTotalNumOutputChannels() : 0;
}
uint32_t latency(VoramiAUInstance* unit)
{
    return unit != nullptr ? (uint32_t) unit->processor->getLatencySamples() : 0;
}

int32_t render(VoramiAUInstance* unit, int64_t sampleTime, int32_t isPlaying, const float* const* inputs,
               uint32_t numInputs, float* const* outputs, uint32_t numOutputs, uint32_t frames)
{
    // maximumFrames stays 0 until initialize succeeds, so a block that has frames is refused
    // before then. Later the limit keeps the block inside the scratch buffer.
    if (unit == nullptr || frames > unit->maximumFrames)
        return -1;
    auto& buffer = unit->buffer;
    const int n = (int) frames;
    // A view of the first n samples of the scratch buffer. Clearing it leaves silence in channels
    // for which the host passes no input, and working in it lets the host use the same memory for
    // inputs and outputs.
    juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
    block.clear();
    for (uint32_t c = 0; c < numInputs && (int) c < unit->processor->getTotalNumInputChannels(); ++c)
        if (inputs[c] != nullptr)
            block.copyFrom((int) c, 0, inputs[c], n);
    unit->playHead.sampleTime = sampleTime;
    unit->playHead.playing = isPlaying != 0;
    unit->midi.clear();
    {
        // Keeps code that takes the same lock, such as suspendProcessing, from acting in the
        // middle of a block.
        const juce::ScopedLock lock(unit->processor->getCallbackLock());
        unit->processor->processBlock(block, unit->midi);
    }
    for (uint32_t c = 0; c < numOutputs && (int) c < block.getNumChannels(); ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::copy(outputs[c], block.getReadPointer((int) c), n);
    return 0;
}

uint32_t parameterCount(VoramiAUInstance* unit)
{
    return unit != nullptr ? (uint32_t) unit->processor->getParameters().size() : 0;
}

float getParameter(VoramiAUInstance* unit, uint32_t index)
{
    if (unit == nullptr || index >= parameterCount(unit))
        return 0.0f;
    return unit->processor->getParameters()[(int) index]->getValue();
}

void setParameter(VoramiAUInstance* unit, uint32_t index, float value)
{
    if (unit == nullptr || index >= parameterCount(unit))
        return;
    unit->processor->getParameters()[(int) index]->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
}

int32_t saveState(VoramiAUInstance* unit, const VoramiAUDictionary* dictionary)
{
    if (unit == nullptr || dictionary == nullptr || dictionary->setValue == nullptr)
        return -1;
    // The state and the name are locals, so the host's setValue must copy the bytes before it
    // returns. The name's size does not count a terminating null.
    juce::MemoryBlock state;
    unit->processor->getStateInformation(state);
    dictionary->setValue(dictionary->context, stateKey, state.getData(), state.getSize());
    const auto name = unit->processor->getName();
    dictionary->setValue(dictionary->context, "name", name.toRawUTF8(), name.getNumBytesAsUTF8());
    return 0;
}

int32_t restoreState(VoramiAUInstance* unit, const VoramiAUDictionary* dictionary)
{
    if (unit == nullptr || dictionary == nullptr || dictionary->getValue == nullptr)
        return -1;
    const void* data = nullptr;
    const size_t size = dictionary->getValue(dictionary->context, stateKey, &data);
    // setStateInformation takes an int, so a size beyond that range is refused before the cast
    // could change it. A missing or empty value also gives -1 and leaves the processor's state as
    // it was.
    if (size == 0 || data == nullptr || size > (size_t) std::numeric_limits<int>::max())
        return -1;
    unit->processor->setStateInformation(data, (int) size);
    return 0;
}

// Entries must follow the field order of VoramiAUPlugInInterface. Several share a signature, such
// as inputChannels and outputChannels or saveState and restoreState, so the compiler would accept
// them swapped.
const VoramiAUPlugInInterface plugInInterface {
    open,   close,          initialize,   inputChannels, outputChannels, latency,
    render, parameterCount, getParameter, setParameter,  saveState,      restoreState,
};
}

// All three codes must match. The returned table is static, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const VoramiAUPlugInInterface*
VoramiAUFactory(const VoramiAUComponentDescription* description)
{
    if (description == nullptr || description->componentType != fourCharCode("aufx")
        || description->componentSubType != fourCharCode("Vrmi")
        || description->componentManufacturer != fourCharCode("Pxra"))
        return nullptr;
    return &plugInInterface;
}
