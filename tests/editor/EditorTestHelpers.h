#pragma once

#include <memory>

#include <juce_events/juce_events.h>

#include "EditorTestPeer.h"
#include "editor/PexoraAudioProcessorEditor.h"
#include "processor/PexoraAudioProcessor.h"

// Runs the message loop until the condition holds or the time is up.
template <typename Condition>
inline bool pumpMessagesUntil(Condition done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}

// Where a control lies in the window's own space (controls sit in strips and bars).
inline juce::Rectangle<int> inWindow(const juce::Component& window, const juce::Component& control)
{
    return window.getLocalArea(&control, control.getLocalBounds());
}

inline void pumpMessages(int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// A processor with its window, as a host opens it.
struct OpenWindow
{
    OpenWindow()
    {
        processor = std::make_unique<PexoraAudioProcessor>();
        processor->prepareToPlay(44100.0, 512);
        editor.reset(dynamic_cast<PexoraAudioProcessorEditor*>(processor->createEditor()));
    }
    ~OpenWindow()
    {
        editor.reset();
        processor.reset();
    }

    void setParameter(const juce::String& id, float value)
    {
        auto* p = processor->parameterTree.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    std::unique_ptr<PexoraAudioProcessor> processor;
    std::unique_ptr<PexoraAudioProcessorEditor> editor;
};
