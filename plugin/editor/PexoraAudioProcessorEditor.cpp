#include "editor/PexoraAudioProcessorEditor.h"

#include "processor/PexoraAudioProcessor.h"

PexoraAudioProcessorEditor::PexoraAudioProcessorEditor(PexoraAudioProcessor& p)
    : juce::AudioProcessorEditor(p), audioProcessor(p)
{
    audioProcessor.addChangeListener(this);
    for (auto* stem : audioProcessor.stemProcessors)
        stem->setWaveformBufferSize(StemProcessor::defaultWaveformPoints);
    audioProcessor.editorWidth = 800;
    audioProcessor.editorHeight = 630;
    setSize(800, 630);
}

PexoraAudioProcessorEditor::~PexoraAudioProcessorEditor()
{
    audioProcessor.removeChangeListener(this);
}

void PexoraAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void PexoraAudioProcessorEditor::resized()
{
    audioProcessor.editorWidth = getWidth();
    audioProcessor.editorHeight = getHeight();
}

void PexoraAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    repaint();
}
