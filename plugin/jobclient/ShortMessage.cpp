#include "jobclient/ShortMessage.h"

#include "jobclient/JobLog.h"

juce::String shortMessage(const juce::String& message, int maxLines, int maxCharacters)
{
    juce::StringArray lines;
    lines.addLines(message.trim());
    bool cut = lines.size() > maxLines;
    lines.removeRange(maxLines, lines.size());
    auto text = lines.joinIntoString("\n");
    if (text.length() > maxCharacters)
    {
        cut = true;
        text = text.substring(0, maxCharacters);
        // A word cut in half reads as a different word.
        const int space = text.lastIndexOfAnyOf(" \n");
        if (space > maxCharacters * 3 / 4)
            text = text.substring(0, space);
    }
    if (!cut)
        return text;
    return text.trimEnd().trimCharactersAtEnd(",;:") + juce::String::fromUTF8(" \xe2\x80\xa6");
}

void logWholeMessage(const juce::String& heading, const juce::String& message)
{
    // The log cuts each entry at 4095 bytes: 1000 characters stay under it.
    constexpr int piece = 1000;
    jobLogText(heading + "\n");
    for (int start = 0; start < message.length(); start += piece)
        jobLogText(message.substring(start, start + piece));
    jobLogText("\n");
}
