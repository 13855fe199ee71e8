/*
 * Buffers received bytes, cuts them at line feeds and checks each finished line for length and
 * UTF-8 validity. One appended chunk may complete several lines, so lines are to be taken until
 * none comes back; an unfinished tail stays buffered for the next chunk.
 */
#include "service/LineFramer.h"

namespace pexora
{
void LineFramer::append(const char* data, size_t size)
{
    buffer.append(data, size);
    const auto lastFeed = buffer.rfind('\n');
    // Only the tail after the last feed counts here: with a bound of 4, "abcdef\ngh" passes with 2
    // pending bytes, and its first line is refused in nextLine.
    const size_t pending = lastFeed == std::string::npos ? buffer.size() : buffer.size() - lastFeed - 1;
    if (pending > maxLine)
        throw LineTooLong("command line longer than " + std::to_string(maxLine) + " bytes");
}

std::optional<std::string> LineFramer::nextLine()
{
    const auto feed = buffer.find('\n');
    if (feed == std::string::npos)
        return std::nullopt;
    std::string line = buffer.substr(0, feed);
    // The line leaves the buffer before the checks, so a refused line is not returned again.
    buffer.erase(0, feed + 1);
    if (line.size() > maxLine)
        throw LineTooLong("command line longer than " + std::to_string(maxLine) + " bytes");
    if (!isValidUtf8(line))
        throw InvalidUtf8("received bytes are not valid UTF-8");
    return line;
}

bool isValidUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        const unsigned char c = s[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
        {
            extra = 1;
            cp = c & 0x1F;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            extra = 2;
            cp = c & 0x0F;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            extra = 3;
            cp = c & 0x07;
        }
        else
            return false;
        // A sequence cut off by the end of the text is invalid, and this test keeps the reads
        // below in range.
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
}
