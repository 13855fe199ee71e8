#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

// Appends log messages to "pexora_log.txt" in the desktop folder "pexora",
// but only when that folder existed when the logger was made.
class FileLogger : public juce::Logger
{
public:
    // Looks at the desktop folder once; later changes have no effect.
    FileLogger();
    ~FileLogger() override;

    void logMessage(const juce::String& message) override;

    bool isEnabled() const noexcept { return enabled; }
    const juce::File& getLogFile() const noexcept { return logFile; }

private:
    juce::File logFile;
    std::mutex lock;
    bool enabled = false;
};

// The one process-wide logger; empty until the first customPrintf call.
extern std::unique_ptr<FileLogger> fileLogger;

// Unregisters and deletes the process-wide logger; the next customPrintf makes a new one.
void releaseFileLogger();
