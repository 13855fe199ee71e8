#include "editor/PexoraAudioProcessorEditor.h"
#include "processor/PexoraAudioProcessor.h"

// The framework's entry points: the processor a host opens, and its window.

juce::AudioProcessorEditor* PexoraAudioProcessor::createEditor()
{
    customPrintf("createEditor\n");
    return new PexoraAudioProcessorEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PexoraAudioProcessor();
}
