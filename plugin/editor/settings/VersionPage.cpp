#include "editor/settings/VersionPage.h"

namespace VersionPage
{
namespace
{
juce::int64 partValue(const juce::StringArray& parts, int k)
{
    if (k >= parts.size())
        return 0;
    // Only the digits count; very long parts saturate instead of overflowing.
    juce::int64 v = 0;
    for (auto c : parts[k])
        if (juce::CharacterFunctions::isDigit(c))
            v = std::min<juce::int64>(v * 10 + (c - '0'), (juce::int64) 1 << 52);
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
            out << ' ';
        }
        else if (!inTag)
            out << juce::String::charToString(c);
    }
    return out;
}

juce::String decodeEntities(const juce::String& text)
{
    static const std::pair<const char*, juce::juce_wchar> named[] = {
        { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' }, { "nbsp", 0xa0 },
    };
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    const int length = text.length();
    for (int i = 0; i < length;)
    {
        const auto c = text[i];
        const int end = c == '&' ? text.indexOfChar(i, ';') : -1;
        // Entities are short; a lone '&' stays as it is.
        if (end > i + 1 && end - i <= 10)
        {
            const auto name = text.substring(i + 1, end);
            juce::juce_wchar decoded = 0;
            if (name.startsWithChar('#'))
            {
                const bool hex = name.length() > 2 && (name[1] == 'x' || name[1] == 'X');
                const auto digits = name.substring(hex ? 2 : 1);
                const bool valid =
                    digits.isNotEmpty() && digits.containsOnly(hex ? "0123456789abcdefABCDEF" : "0123456789");
                const auto value = valid ? (hex ? digits.getHexValue64() : digits.getLargeIntValue()) : 0;
                // Only characters that may stand in text: no controls, no surrogates.
                if (value >= 0x20 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff))
                    decoded = (juce::juce_wchar) value;
            }
            else
                for (const auto& [entity, character] : named)
                    if (name == entity)
                        decoded = character;
            if (decoded != 0)
            {
                out << juce::String::charToString(decoded);
                i = end + 1;
                continue;
            }
        }
        out << juce::String::charToString(c);
        ++i;
    }
    return out;
}

Result evaluate(const juce::String& text, const juce::String& ownRelease)
{
    Result r;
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
    r.number = rest.initialSectionContainingOnly("0123456789.");
    if (r.number.isEmpty())
    {
        r.outcome = Outcome::noNumber;
        return r;
    }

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
    int e = text.indexOf(j, "</p>");
    if (e < 0)
        e = text.length();
    r.notes = decodeEntities(stripTags(text.substring(j, e))).trim();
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
