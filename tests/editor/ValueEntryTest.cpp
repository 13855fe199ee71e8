/*
 * Checks the two directions of a typed value: parse turns what the user wrote into a number in the
 * field's unit, and editText turns a value into the text offered for editing. Text that does not
 * start with a number reads as 0.
 */
#include <gtest/gtest.h>

#include "editor/controls/ValueEntry.h"

namespace
{
struct Case
{
    // The text is also printed on failure, because the generated test names carry only an index.
    const char* text;
    ValueEntry::Unit unit;
    double expected;
};

class ValueEntryParse : public ::testing::TestWithParam<Case>
{
};

TEST_P(ValueEntryParse, ReadsNumberAndUnitAsTyped)
{
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(ValueEntry::parse(c.text, c.unit), c.expected) << c.text;
}

using U = ValueEntry::Unit;
// A comma works as the decimal point, and case and spaces around the unit do not matter. On a
// milliseconds field a seconds unit multiplies by 1000, so "1.5 S" gives 1500, while a bare 250
// stays 250. "Room 1 75%" gives 0 because digits further along are not searched for.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueEntryParse,
    ::testing::Values(Case { "-12", U::plain, -12.0 }, Case { " -12.34 ", U::plain, -12.34 },
                      Case { "-12 dB", U::plain, -12.0 }, Case { "75%", U::plain, 75.0 }, Case { "+5", U::plain, 5.0 },
                      Case { "0,5", U::plain, 0.5 }, Case { ".5", U::plain, 0.5 }, Case { "1e2", U::plain, 100.0 },
                      Case { "abc", U::plain, 0.0 }, Case { "", U::plain, 0.0 }, Case { "-", U::plain, 0.0 },
                      Case { "Room 1 75%", U::plain, 0.0 }, Case { "250", U::milliseconds, 250.0 },
                      Case { "250ms", U::milliseconds, 250.0 }, Case { "250 MS", U::milliseconds, 250.0 },
                      Case { "1.5 S", U::milliseconds, 1500.0 }, Case { "1.5s", U::milliseconds, 1500.0 },
                      Case { "2 sec", U::milliseconds, 2000.0 },
                      // a seconds unit means nothing on a plain field
                      Case { "1.5 s", U::plain, 1.5 }),
    [](const auto& test) { return "Case" + std::to_string(test.index); });

TEST(ValueEntry, EditTextIsTheBareNumber)
{
    // The second argument is the number of decimals, kept even when they are zero.
    EXPECT_EQ(ValueEntry::editText(-12.5, 1), "-12.5");
    EXPECT_EQ(ValueEntry::editText(1500.0, 1), "1500.0");
}
} // namespace
