#pragma once

#include <juce_core/juce_core.h>

// What the maker's version page says, measured against our own release.
namespace VersionPage
{
// The plug-in's own release.
inline constexpr const char* currentRelease = "1.1.8";

enum class Outcome
{
    noPage,         // nothing downloaded
    noMarker,       // no "Current version:"
    noNumber,       // nothing number-like after the marker
    upToDate,       // same or older release announced
    notesMissing,   // newer release, but no notes for it
    newerWithNotes, // newer release with its notes
};

struct Result
{
    Outcome outcome = Outcome::noPage;
    juce::String number; // the announced release
    juce::String notes;  // plain-text notes of a newer release
};

// Negative when a is older than b, 0 when equal, positive when newer;
// parts compare as numbers, a missing part counts as 0.
int compareVersions(const juce::String& a, const juce::String& b);

// Removes tags: '<' to '>' dropped, each '>' leaves one space.
juce::String stripTags(const juce::String& html);

// Decodes character references (&amp;, &lt;, &#233;, &#xE9; ...); anything
// that is not one stays as written.
juce::String decodeEntities(const juce::String& text);

Result evaluate(const juce::String& pageText, const juce::String& ownRelease = currentRelease);

// Title, message and whether the box warns, for the outcomes shown in a box.
struct Message
{
    juce::String title, text;
    bool warning = false;
};
Message messageFor(Outcome);
} // namespace VersionPage
