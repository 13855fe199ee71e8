/*
 * Decides whether a state blob may reach the XML reader. parse checks the wrapper and the size,
 * turns the bytes into text and hands it to refusalFor, which walks it with a single moving
 * pointer and a depth counter instead of recursion. The skip helpers advance that pointer, and a
 * false from skipName or skipReference refuses the whole text. The text that passes goes to the
 * reader unchanged.
 */
#include "processor/HostStateBlob.h"

#include "processor/CustomPrintf.h"

#include <cstring>

namespace host_state_blob
{
namespace
{
using Text = juce::String::CharPointerType;

constexpr juce::uint32 blobMagic = 0x21324356;

bool isSpace(juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The ASCII characters the framework's reader takes into a name; other
// characters it would also take are refused here.
bool isNameChar(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

void skipSpace(Text& p)
{
    while (isSpace(*p))
        ++p;
}

bool skipName(Text& p)
{
    if (!isNameChar(*p))
        return false;
    while (isNameChar(*p))
        ++p;
    return true;
}

// Takes the pointer by value, so the caller's place does not move. The end of the text reads as 0
// and fails the comparison before the pointer can run past it.
bool startsWith(Text p, const char* ascii)
{
    for (; *ascii != 0; ++ascii, ++p)
        if (*p != (juce::juce_wchar) *ascii)
            return false;
    return true;
}

// A character reference at '&' that the reader consumes exactly up to its
// semicolon: a named one we write, or a decimal or hexadecimal number of the
// lengths the reader accepts.
bool skipReference(Text& p)
{
    ++p;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (startsWith(p, name))
        {
            // The names include their semicolon, so this lands just behind the reference.
            p += (int) std::strlen(name);
            return true;
        }
    if (*p != '#')
        return false;
    ++p;
    const bool hex = *p == 'x';
    if (hex)
        ++p;
    int digits = 0;
    for (; *p != ';'; ++p, ++digits)
    {
        const auto c = *p;
        const bool digit = hex ? juce::CharacterFunctions::getHexDigitValue(c) >= 0 : (c >= '0' && c <= '9');
        // digits counts those already passed, so eight hexadecimal or twelve decimal digits are
        // accepted and one more is refused. The text's end is no digit and stops the loop here
        // too.
        if (!digit || digits == (hex ? 8 : 12))
            return false;
    }
    ++p;
    // Refuses a reference without digits, such as "&#;" or "&#x;".
    return digits > 0;
}
}

juce::String refusalFor(const juce::String& text)
{
    const juce::String unsupported = "its text is not in the form this plug-in writes";
    auto p = text.getCharPointer();
    skipSpace(p);
    if (startsWith(p, "<?xml"))
    {
        const auto end = p.indexOf(juce::CharPointer_ASCII("?>"));
        if (end < 0)
            return unsupported;
        // indexOf counts characters and += steps by characters, so both agree for text beyond
        // ASCII; the 2 skips the closing mark itself.
        p += end + 2;
        skipSpace(p);
    }

    // Counts the elements still open. In <a b="1"><c/></a> the start of a makes it 1, c leaves it
    // at 1, and the end tag brings it to 0, which ends the walk.
    int depth = 0;
    for (;;)
    {
        // At an element's start tag.
        if (*p != '<')
            return unsupported;
        ++p;
        if (!skipName(p))
            return unsupported;
        // Stays false for a self-closing tag, which has no end tag to lower the depth again.
        bool opened = false;
        for (;;)
        {
            skipSpace(p);
            if (*p == '/' && p[1] == '>')
            {
                p += 2;
                break;
            }
            if (*p == '>')
            {
                ++p;
                opened = true;
                break;
            }
            if (!skipName(p))
                return unsupported;
            skipSpace(p);
            if (*p != '=')
                return unsupported;
            ++p;
            skipSpace(p);
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return unsupported;
            ++p;
            // Ends only at the kind of quote that opened the value, so the other kind and angle
            // brackets may stand inside it. The test for 0 keeps an unclosed value from running
            // past the text.
            while (*p != quote)
            {
                if (*p == 0)
                    return unsupported;
                if (*p == '&')
                {
                    if (!skipReference(p))
                        return unsupported;
                }
                else
                    ++p;
            }
            ++p;
        }
        // With the limit at 32, the 32nd open element passes and the 33rd is refused.
        if (opened && ++depth > maxStateDepth)
            return "it nests deeper than " + juce::String(maxStateDepth) + " elements";
        // Still 0 only when the root closed itself, so there is no content to walk.
        if (depth == 0)
            return {};

        // The open element's content, up to the next start tag.
        for (;;)
        {
            const auto c = *p;
            if (c == 0)
                return unsupported;
            if (c == '&')
            {
                if (!skipReference(p))
                    return unsupported;
                continue;
            }
            if (c != '<')
            {
                ++p;
                continue;
            }
            if (p[1] == '/')
            {
                p += 2;
                if (!skipName(p))
                    return unsupported;
                skipSpace(p);
                if (*p != '>')
                    return unsupported;
                ++p;
                if (--depth == 0)
                    return {};
                continue;
            }
            // Leaves without stepping over the '<', because the outer loop expects to stand on it.
            if (isNameChar(p[1]))
                break;
            // Comments, CDATA, declarations and instructions: never written by us.
            return unsupported;
        }
    }
}

std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes)
{
    // Eight bytes are the magic and the length, so a blob needs at least one more to hold text.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != blobMagic)
        return nullptr;
    // A stored length of 2^31 or more turns negative here and is refused by the next test.
    const auto textLength = (int) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (textLength <= 0)
        return nullptr;
    // Tested after the magic, so a blob of another kind is turned away without a log line.
    if (sizeInBytes > maxStateBytes)
    {
        customPrintf(
            "Ignoring a host state of %d bytes: it is larger than any state of this plug-in; the current state stays\n",
            sizeInBytes);
        return nullptr;
    }
    // The stored length may exceed what the host delivered: 100 bytes that claim 500 of text are
    // read as 92.
    const auto text =
        juce::String::fromUTF8(static_cast<const char*>(data) + 8, juce::jmin(sizeInBytes - 8, textLength));
    const auto refusal = refusalFor(text);
    if (refusal.isNotEmpty())
    {
        customPrintf("Ignoring a host state: %s; the current state stays\n", refusal.toRawUTF8());
        return nullptr;
    }
    // Can still give null when the reader itself rejects the text, so callers have to test the
    // result.
    return juce::parseXML(text);
}
}
