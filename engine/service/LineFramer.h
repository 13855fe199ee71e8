#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace pexora
{
// Splits received bytes into line-feed terminated lines. A line is checked as
// UTF-8 once it is complete, so a character split across receives is fine.
class LineFramer
{
public:
    struct InvalidUtf8 : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    struct LineTooLong : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    explicit LineFramer(size_t maxLineBytes) : maxLine(maxLineBytes) {}

    // Throws LineTooLong when an unterminated line grows beyond the bound.
    void append(const char* data, size_t size);

    // The next complete line without its line feed; throws InvalidUtf8.
    std::optional<std::string> nextLine();

private:
    size_t maxLine;
    std::string buffer;
};

bool isValidUtf8(const std::string& text);
}
