#include "jobclient/JobLog.h"

#include <cstdarg>
#include <cstdio>

void jobLog(const char* format, ...)
{
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    jobLogText(juce::String::fromUTF8(buffer));
}

void jobLogText(const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stdout);
    std::fflush(stdout);
}
