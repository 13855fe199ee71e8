/*
 * Formats a diagnostic message once and sends it to standard output, the current JUCE logger and
 * the crash reporter's breadcrumbs. The first customPrintf call creates the file logger, makes it
 * current and logs a start line before its own message. Both that line and ordinary messages go
 * through formatWhole and then emit.
 */
#include "processor/CustomPrintf.h"

#include "platform/CrashReporter.h"
#include "processor/FileLogger.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace
{
constexpr int logBufferSize = 4096;

// "5 Mar 2025 3:04:05pm"
juce::String startTimeText(const juce::Time& t)
{
    // Hours 0 and 12 both show as 12, told apart by am and pm; 15 shows as 3pm.
    const int hours = t.getHours();
    const int hour12 = hours % 12 == 0 ? 12 : hours % 12;
    juce::String text;
    text << t.getDayOfMonth() << ' ' << TRANS(t.getMonthName(true)) << ' ' << t.getYear() << ' ' << hour12 << ':'
         << juce::String(t.getMinutes()).paddedLeft('0', 2) << ':' << juce::String(t.getSeconds()).paddedLeft('0', 2)
         << (hours < 12 ? "am" : "pm");
    return text.trimEnd();
}

// Whole text for standard output; an invalid format gives a note instead of a crash.
std::string formatWhole(const char* format, va_list args)
{
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass. The count excludes the terminating null, hence the extra byte in the buffer.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0)
        return std::string("customPrintf: cannot format \"") + format + "\"";
    std::vector<char> text((size_t) needed + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return std::string(text.data(), (size_t) needed);
}

void emit(const std::string& whole)
{
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);

    // The file and the breadcrumbs get at most 4095 bytes, each byte one Latin-1 character.
    const size_t cut = std::min(whole.size(), (size_t) logBufferSize - 1);
    juce::String message;
    // Characters above 127 take two bytes in UTF-8, so twice the length plus a terminator is
    // enough. Since bytes are converted one by one, the cut may fall inside a multi-byte
    // character, and a UTF-8 "é" appears as two characters in the log.
    message.preallocateBytes(cut * 2 + 1);
    for (size_t i = 0; i < cut; ++i)
        message << juce::String::charToString((juce::juce_wchar)(unsigned char) whole[i]);

    if (auto* logger = juce::Logger::getCurrentLogger())
    {
        if (logger == fileLogger.get())
            fileLogger->logMessage(message);
        else
            juce::Logger::writeToLog(message);
    }

    CrashReporter::addBreadcrumb({ "default", message + "\n", juce::Time::getCurrentTime().toISO8601(true) });
}

void logFormatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const auto whole = formatWhole(format, args);
    va_end(args);
    emit(whole);
}
}

void customPrintf(const char* format, ...)
{
    if (fileLogger == nullptr)
    {
        // The logger must be current before the start line is emitted, or that line would miss the
        // file.
        fileLogger = std::make_unique<FileLogger>();
        juce::Logger::setCurrentLogger(fileLogger.get());
        logFormatted("\n===== Application started at %s =====\n",
                     startTimeText(juce::Time::getCurrentTime()).toRawUTF8());
    }
    if (format == nullptr)
    {
        emit("customPrintf: no format");
        return;
    }
    va_list args;
    va_start(args, format);
    const auto whole = formatWhole(format, args);
    va_end(args);
    emit(whole);
}
