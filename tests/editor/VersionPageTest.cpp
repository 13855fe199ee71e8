/*
 * Checks how the text of the version page is turned into an outcome, a version number and release
 * notes, and which message each outcome shows. evaluate looks for the marker, reads the number
 * behind it, compares that with the running version and looks for notes only when the page's
 * version is newer. The table covers these stages in turn, and compareVersions is then tested by
 * itself.
 */
#include <gtest/gtest.h>

#include "editor/settings/VersionPage.h"

namespace
{
using VersionPage::Outcome;

struct PageCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    const char* page;
    Outcome outcome;
    const char* number;
    const char* notes;
};

class VersionPageTable : public ::testing::TestWithParam<PageCase>
{
};

TEST_P(VersionPageTable, Evaluates)
{
    const auto& c = GetParam();
    // Read as UTF-8 because a plain juce::String constructor expects ASCII; the expected notes
    // contain accented letters.
    const auto r = VersionPage::evaluate(juce::String::fromUTF8(c.page));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.number, juce::String(c.number));
    // The notes stay empty unless the version is newer: the Older row has a matching paragraph on
    // its page and still expects none.
    EXPECT_EQ(r.notes, juce::String::fromUTF8(c.notes));
}

// The rows take 1.1.8 as the running version. Notes begin at the first "v" plus number, even ahead
// of the marker, and run to the next closing paragraph tag or to the end of the page. Each tag
// becomes a space, hence the two spaces in HeadingNotes. Tags go before entities are decoded, or
// the decoded <c> would vanish as well. A suffix such as -beta is left out of the number but stays
// in the notes. Invalid entities, such as zero or a lone surrogate, remain as written.
INSTANTIATE_TEST_SUITE_P(
    Pages, VersionPageTable,
    ::testing::Values(PageCase { "Empty", "", Outcome::noPage, "", "" },
                      PageCase { "NoMarker", "<html>Latest: 2.0</html>", Outcome::noMarker, "", "" },
                      PageCase { "LeadingV", "Current version: v1.2", Outcome::noNumber, "", "" },
                      PageCase { "Equal", "Current version: 1.1.8", Outcome::upToDate, "1.1.8", "" },
                      PageCase { "EqualWithExtraZero", "Current version: 1.1.8.0", Outcome::upToDate, "1.1.8.0", "" },
                      PageCase { "Older", "Current version: 1.1.7 <p>v1.1.7 old</p>", Outcome::upToDate, "1.1.7", "" },
                      PageCase { "ShorterNewer", "Current version: 1.2<p>v1.2 Faster</p>", Outcome::newerWithNotes,
                                 "1.2", "v1.2 Faster" },
                      PageCase { "NumericParts", "Current version:1.1.10 <p>v1.1.10 x</p>", Outcome::newerWithNotes,
                                 "1.1.10", "v1.1.10 x" },
                      PageCase { "BetaSuffix", "Current version: 1.2.0-beta\n<p>v1.2.0-beta notes</p>",
                                 Outcome::newerWithNotes, "1.2.0", "v1.2.0-beta notes" },
                      PageCase { "NewerNoNotes", "Current version: 2.0", Outcome::notesMissing, "2.0", "" },
                      PageCase { "HeadingNotes",
                                 "<p>Current version: 2.0.1</p><h3>v2.0.1</h3><p>Fixed a crash</p><p>more</p>",
                                 Outcome::newerWithNotes, "2.0.1", "v2.0.1  Fixed a crash" },
                      PageCase { "NotesRunToEnd", "Current version: 3.0\nv3.0 tail text  ", Outcome::newerWithNotes,
                                 "3.0", "v3.0 tail text" },
                      PageCase { "FirstMarkerAnywhere", "v3.0 early</p> Current version: 3.0 <p>v3.0 late</p>",
                                 Outcome::newerWithNotes, "3.0", "v3.0 early" },
                      PageCase { "EntitiesDecoded",
                                 "Current version: 9<p>v9 a &amp; b &lt;c&gt; &#233;&#xE9; &quot;d&quot;</p>",
                                 Outcome::newerWithNotes, "9", "v9 a & b <c> \xc3\xa9\xc3\xa9 \"d\"" },
                      PageCase { "NotEntities", "Current version: 9<p>v9 R&B &amp &#0; &#xD800; &bogus; & ;</p>",
                                 Outcome::newerWithNotes, "9", "v9 R&B &amp &#0; &#xD800; &bogus; & ;" }),
    [](const auto& test) { return std::string(test.param.name); });

TEST(VersionPage, ComparesPartsAsNumbers)
{
    // A negative result means that the first version is older. As text, "10" would sort before
    // "8".
    EXPECT_LT(VersionPage::compareVersions("1.1.8", "1.1.10"), 0);
    EXPECT_GT(VersionPage::compareVersions("1.1.8", "1.1.7"), 0);
    // Missing parts count as 0, so a longer number is not newer by its length alone.
    EXPECT_EQ(VersionPage::compareVersions("1.1.8", "1.1.8.0"), 0);
    // The second part decides, 1 against 2, and the 8 is never weighed.
    EXPECT_LT(VersionPage::compareVersions("1.1.8", "1.2"), 0);
    // An empty part counts as 0 too.
    EXPECT_EQ(VersionPage::compareVersions("1..8", "1.0.8"), 0);
    // Huge parts saturate instead of wrapping around to "older".
    EXPECT_LT(VersionPage::compareVersions("1.1.8", "99999999999999999999999999"), 0);
}

TEST(VersionPage, MessagesOfTheBoxes)
{
    EXPECT_EQ(VersionPage::messageFor(Outcome::noPage).text, "Could not retrieve version information.");
    EXPECT_EQ(VersionPage::messageFor(Outcome::noMarker).text, "Could not parse version information.");
    EXPECT_EQ(VersionPage::messageFor(Outcome::noNumber).text, "Could not extract version number.");
    EXPECT_EQ(VersionPage::messageFor(Outcome::upToDate).title, "Update Check");
    // Being up to date is plain news, while a newer version without readable notes is shown as a
    // warning.
    EXPECT_FALSE(VersionPage::messageFor(Outcome::upToDate).warning);
    EXPECT_EQ(VersionPage::messageFor(Outcome::notesMissing).text,
              "New version available, but release notes could not be extracted.");
    EXPECT_TRUE(VersionPage::messageFor(Outcome::notesMissing).warning);
}
} // namespace
