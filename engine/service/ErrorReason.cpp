/*
 * Turns exceptions and raw error texts into one short line for a reply. errorReason picks the
 * source text by exception type, and plainErrorText then drops the backtrace, joins the lines and
 * limits the length.
 */
#include "service/ErrorReason.h"

#include <new>
#include <sstream>

#include <c10/util/Exception.h>

namespace pexora
{
std::string plainErrorText(const std::string& text)
{
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        const auto trimmed = line.substr(start);
        // A backtrace runs to the end of its error's text.
        if (trimmed.rfind("Exception raised from", 0) == 0 || trimmed.rfind("frame #", 0) == 0)
            break;
        out += (out.empty() ? "" : " ") + trimmed;
    }
    if (out.size() > maxReasonLength)
    {
        // Lengths are in bytes: 297 are kept, so that the three dots end at the limit of 300.
        out.resize(maxReasonLength - 3);
        // Never end inside a multi-byte character.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        // Removes the lead byte of the character whose continuation bytes were just dropped. A
        // complete last character goes too: a two-byte one at the cut leaves 295 bytes plus the
        // dots.
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0)
            out.pop_back();
        out += "...";
    }
    return out;
}

std::string errorReason(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return "out of memory";
    if (const auto* torchError = dynamic_cast<const c10::Error*>(&error))
        return plainErrorText(torchError->what_without_backtrace());
    return plainErrorText(error.what());
}
}
