/*
 * Decides from a downloaded page's text whether a newer release exists and what to tell the user.
 * evaluate finds the published number, compares it with the running release and, if it is newer,
 * cuts out the notes; messageFor then turns the outcome into dialog text. The steps run in that
 * order, and the first one that fails fixes the outcome.
 */
#include "editor/VersionPage.h"

namespace VersionPage
{
namespace
{
juce::int64 partValue(const juce::StringArray& parts, int k)
{
    // A missing part counts as zero, so 1.2 and 1.2.0 compare as equal.
    if (k >= parts.size())
        return 0;
    // Only the digits count; very long parts saturate instead of overflowing.
    juce::int64 v = 0;
    for (auto c : parts[k])
        if (juce::CharacterFunctions::isDigit(c))
            v = std::min<juce::int64>(v * 10 + (c - '0'), (juce::int64)1 << 52);
    return v;
}
} // namespace

int compareVersions(const juce::String& a, const juce::String& b)
{
    const auto pa = juce::StringArray::fromTokens(a, ".", "");
    const auto pb = juce::StringArray::fromTokens(b, ".", "");
    const int n = juce::jmax(pa.size(), pb.size());
    for (int k = 0; k < n; ++k)
    {
        // Parts compare as numbers, not text: 1.10 is newer than 1.9 because 10 > 9.
        const auto x = partValue(pa, k), y = partValue(pb, k);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

juce::String stripTags(const juce::String& html)
{
    juce::String out;
    out.preallocateBytes(html.getNumBytesAsUTF8());
    bool inTag = false;
    for (auto c : html)
    {
        if (c == '<')
            inTag = true;
        else if (c == '>')
        {
            inTag = false;
            // Each closing bracket leaves a space, so words separated only by tags do not run
            // together.
            out << ' ';
        }
        else if (!inTag)
            out << juce::String::charToString(c);
    }
    return out;
}

Result evaluate(const juce::String& text, const juce::String& ownRelease)
{
    Result r;
    // An empty text returns the Result just as it is constructed.
    if (text.isEmpty())
        return r;

    const juce::String marker = "Current version:";
    const int i = text.indexOf(marker);
    if (i < 0)
    {
        r.outcome = Outcome::noMarker;
        return r;
    }

    const auto rest = text.substring(i + marker.length()).trim();
    // Reading stops at the first other character: "1.4.2 (beta)" gives "1.4.2".
    r.number = rest.initialSectionContainingOnly("0123456789.");
    if (r.number.isEmpty())
    {
        r.outcome = Outcome::noNumber;
        return r;
    }

    // An own release ahead of the published one also counts as up to date.
    if (compareVersions(ownRelease, r.number) >= 0)
    {
        r.outcome = Outcome::upToDate;
        return r;
    }

    const int j = text.indexOf("v" + r.number);
    if (j < 0)
    {
        r.outcome = Outcome::notesMissing;
        return r;
    }
    // The notes run from the "v" heading to the end of its paragraph, or to the end of the text if
    // no closing tag follows.
    int e = text.indexOf(j, "</p>");
    if (e < 0)
        e = text.length();
    r.notes = stripTags(text.substring(j, e)).trim();
    r.outcome = Outcome::newerWithNotes;
    return r;
}

Message messageFor(Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::noPage: return { "Update Check Failed", "Could not retrieve version information.", true };
    case Outcome::noMarker: return { "Update Check Failed", "Could not parse version information.", true };
    case Outcome::noNumber: return { "Update Check Failed", "Could not extract version number.", true };
    case Outcome::upToDate: return { "Update Check", "You are already on the latest version.", false };
    case Outcome::notesMissing:
        return { "Update Check", "New version available, but release notes could not be extracted.", true };
    case Outcome::newerWithNotes: return { "New Version Available", {}, false };
    }
    return {};
}
} // namespace VersionPage
