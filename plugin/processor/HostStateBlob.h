#pragma once

#include <juce_core/juce_core.h>

// The host hands back whatever its project holds. The framework's XML reader
// recurses once per nesting level and follows a DOCTYPE's entities, so a
// hostile project could overflow the host's stack with it. A blob is parsed
// only when it is no larger than any state of ours could be and its text has
// the plain form our writer produces (elements, quoted attributes, text and
// the five named and the numeric character references; no DOCTYPE, comment,
// CDATA or processing instruction after the header), nested no deeper than
// maxStateDepth. That form is read by the framework exactly as it is checked.
namespace host_state_blob
{
// Our states are three levels deep and some kilobytes long.
constexpr int maxStateDepth = 32;
constexpr int maxStateBytes = 1 << 20;

// Why the state text would be refused; empty when it may be parsed.
juce::String refusalFor(const juce::String& text);

// The root element of the blob, read as the framework's binary wrapper is
// read (magic, length, text); null for a blob that is not one, and, with a
// log line, for one refused by the checks above.
std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes);
}
