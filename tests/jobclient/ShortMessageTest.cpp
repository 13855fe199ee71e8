/*
 * Checks how a long message is shortened for display and that the log still receives it whole. The
 * table gives a message, its two limits and the expected text; the last test sends a very long
 * message through the log and captures it.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "jobclient/ShortMessage.h"

namespace
{
// The table writes "..." after its own space, so the leading space is trimmed off before the
// replacement.
const juce::String ellipsis = juce::String::fromUTF8(" \xe2\x80\xa6");

struct ShortCase
{
    const char* message;
    int maxLines;
    int maxCharacters;
    const char* shown;
};

class ShortMessage : public ::testing::TestWithParam<ShortCase>
{
};

TEST_P(ShortMessage, KeepsWhatFitsAndMarksWhatWasLeftOut)
{
    const auto& c = GetParam();
    EXPECT_EQ(shortMessage(c.message, c.maxLines, c.maxCharacters),
              juce::String(c.shown).replace("...", ellipsis.trimStart()));
}

// In the 38 character case the limit falls right after "gamma"; going back to the space before it
// and dropping the comma leaves 31 characters.
INSTANTIATE_TEST_SUITE_P(
    Messages, ShortMessage,
    ::testing::Values(ShortCase { "It fits.", 3, 100, "It fits." }, ShortCase { "  padded \n", 3, 100, "padded" },
                      ShortCase { "one\ntwo\nthree\nfour", 3, 100, "one\ntwo\nthree ..." },
                      // Cut at the last space when one is near, its punctuation dropped.
                      ShortCase { "keys: alpha.weight, beta.weight, gamma.weight", 3, 38,
                                  "keys: alpha.weight, beta.weight ..." },
                      // A text without a space near the limit is cut where it must be.
                      ShortCase { "aaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 3, 20, "aaaa bbbbbbbbbbbbbbb ..." }),
    [](const auto& test) { return "case" + std::to_string(test.index); });

TEST(ShortMessageLog, TheWholeTextReachesTheLogInPiecesItKeeps)
{
    juce::String huge;
    for (int i = 0; i < 2000; ++i)
        huge << "layers." << i << ".weight (checkpoint [96], model [64]), ";
    ASSERT_GT(huge.length(), 20000);

    LogCapture capture;
    logWholeMessage("Separation Error:", huge);
    EXPECT_TRUE(capture.text().contains("Separation Error:\n" + huge + "\n"));
    // 302 is the limit of 300 plus the space and the one-character ellipsis.
    EXPECT_LE(shortMessage(huge, 4, 300).length(), 302);
}
}
