#include "processor/PexoraAudioProcessor.h"

// Host state. Minimal placeholder: the parameter values only.

void PexoraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::XmlElement xml("PexoraAudioProcessorState");
    if (auto parameters = parameterTree.copyState().createXml())
        xml.addChildElement(parameters.release());
    copyXmlToBinary(xml, destData);
}

void PexoraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName("PexoraAudioProcessorState"))
        return;
    if (auto* parameters = xml->getChildByName(parameterTree.state.getType()))
        parameterTree.replaceState(juce::ValueTree::fromXml(*parameters));
    sendChangeMessage();
}
