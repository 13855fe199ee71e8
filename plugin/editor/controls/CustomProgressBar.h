#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

// The job's progress bar; a click on it cancels the job.
class CustomProgressBar : public juce::ProgressBar
{
public:
    explicit CustomProgressBar(double& progressValue) : juce::ProgressBar(progressValue) {}

    void mouseEnter(const juce::MouseEvent&) override { repaint(); }
    void mouseExit(const juce::MouseEvent&) override { repaint(); }
    void mouseUp(const juce::MouseEvent&) override
    {
        if (onClick)
            onClick();
    }

    std::function<void()> onClick;
};
