/*
 * Appends messages to a log file that is opened and closed again for each one under a mutex, once
 * the constructor has found that logging is on. The process-wide instance is taken down by
 * releaseFileLogger, at the latest when the module's static objects are destroyed.
 */
#include "processor/FileLogger.h"

#include "platform/PlatformPaths.h"

std::unique_ptr<FileLogger> fileLogger;

namespace
{
// Unregisters the logger before it goes when the module unloads.
struct FileLoggerReleaser
{
    // Defined after fileLogger in the same file, so it is destroyed first and still finds that
    // pointer alive.
    ~FileLoggerReleaser() { releaseFileLogger(); }
} fileLoggerReleaser;

// Line feeds become CR LF; an existing CR LF pair stays one pair.
juce::String withCrLf(const juce::String& text)
{
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 64);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n' && previous != '\r')
            out << '\r';
        out << juce::String::charToString(c);
        previous = c;
    }
    return out;
}
}

FileLogger::FileLogger()
{
    const auto folder = platform::userDesktopFolder().getChildFile("pexora");
    if (folder.isDirectory())
    {
        enabled = true;
        logFile = folder.getChildFile("pexora_log.txt");
    }
}

FileLogger::~FileLogger() = default;

void FileLogger::logMessage(const juce::String& message)
{
    if (!enabled)
        return;
    std::lock_guard<std::mutex> guard(lock);
    const auto text = withCrLf(message + "\n");
    // JUCE opens an existing file at its end, so earlier messages stay.
    juce::FileOutputStream out(logFile, 16384);
    if (!out.openedOk())
        return;
    out.writeText(text, false, false, nullptr);
    out.flush();
}

void releaseFileLogger()
{
    if (fileLogger == nullptr)
        return;
    // JUCE does not own the current logger, so its pointer must be cleared before the object goes;
    // a different logger set meanwhile stays registered.
    if (juce::Logger::getCurrentLogger() == fileLogger.get())
        juce::Logger::setCurrentLogger(nullptr);
    fileLogger.reset();
}
