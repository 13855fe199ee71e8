/*
 * Formats job messages and sends them to the plug-in's log, then to one optional observer shared
 * by all threads.
 */
#include "jobclient/JobLog.h"

#include "processor/CustomPrintf.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace
{
std::mutex observerLock;
std::function<void(const juce::String&)> logObserver;
}

void jobLog(const char* format, ...)
{
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    // Text beyond 4095 bytes is cut off here.
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    jobLogText(juce::String::fromUTF8(buffer));
}

void jobLogText(const juce::String& text)
{
    customPrintf("%s", text.toRawUTF8());

    // The observer runs under this lock, so it must not log or replace itself: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(observerLock);
    if (logObserver)
        logObserver(text);
}

void setJobLogObserver(std::function<void(const juce::String&)> observer)
{
    std::lock_guard<std::mutex> lock(observerLock);
    logObserver = std::move(observer);
}
