/*
 * Feeds bytes to the line framer in pieces, as a stream might deliver them, and checks the lines
 * that come out, the tail kept between calls, and the refusal of bad UTF-8 and overlong lines.
 */
#include <gtest/gtest.h>

#include "service/LineFramer.h"

namespace
{
// Appends one chunk, then drains the complete lines; an unfinished tail stays in the framer for
// the next call.
std::vector<std::string> feed(pexora::LineFramer& framer, const std::string& bytes)
{
    framer.append(bytes.data(), bytes.size());
    std::vector<std::string> lines;
    while (auto line = framer.nextLine())
        lines.push_back(*line);
    return lines;
}

TEST(LineFramer, JoinedAndSplitLines)
{
    pexora::LineFramer framer(64);
    EXPECT_EQ(feed(framer, "{\"a\":1}\n{\"b\":2}\n{\"c\""), (std::vector<std::string> { "{\"a\":1}", "{\"b\":2}" }));
    EXPECT_TRUE(feed(framer, ":3").empty());
    EXPECT_EQ(feed(framer, "}\r\n"), std::vector<std::string> { "{\"c\":3}\r" });
}

TEST(LineFramer, MultiByteCharacterSplitAcrossReceivesIsFine)
{
    pexora::LineFramer framer(64);
    const std::string text = "caf\xC3\xA9\n";
    // Four bytes end on \xC3, half of a two-byte character, so validity can't be judged until the
    // rest arrives.
    EXPECT_TRUE(feed(framer, text.substr(0, 4)).empty());
    EXPECT_EQ(feed(framer, text.substr(4)), std::vector<std::string> { "caf\xC3\xA9" });
}

TEST(LineFramer, InvalidUtf8AndOverlongLinesAreRefused)
{
    // In order: a byte UTF-8 never uses, a missing continuation, an overlong form, a surrogate,
    // and a value above U+10FFFF.
    for (const std::string bad : { "\xFF\n", "\xC3\n", "\xC0\xAF\n", "\xED\xA0\x80\n", "\xF4\x90\x80\x80\n" })
    {
        pexora::LineFramer framer(64);
        EXPECT_THROW(feed(framer, bad), pexora::LineFramer::InvalidUtf8);
    }
    pexora::LineFramer framer(8);
    // Nine bytes without a newline already exceed the limit of 8, so the framer must not wait for
    // the line to end.
    EXPECT_THROW(feed(framer, "123456789"), pexora::LineFramer::LineTooLong);
    pexora::LineFramer fits(8);
    EXPECT_EQ(feed(fits, "12345678\n1234"), std::vector<std::string> { "12345678" });
}
}
