/*
 * Gathers job log text through an observer, under a lock so that logging and reading may happen on
 * different threads.
 */
#pragma once

#include "jobclient/JobLog.h"

#include <mutex>

// Collects the job log while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        setJobLogObserver([this](const juce::String& text) {
            std::lock_guard<std::mutex> lock(mutex);
            log += text;
        });
    }
    // The observer captures this, so it must not outlive the object.
    ~LogCapture() { setJobLogObserver({}); }

    juce::String text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }

private:
    std::mutex mutex;
    juce::String log;
};
