/*
 * Turns typed text into a number in the field's unit. It first measures the leading number,
 * converts just that part, and then looks at what follows for a seconds unit.
 */
#include "editor/controls/ValueEntry.h"

#include <cmath>

namespace ValueEntry
{
namespace
{
// Length of the number at the start of s (sign, digits, one decimal point,
// optional exponent), 0 when none.
int numberLength(const juce::String& s)
{
    const int n = s.length();
    int i = 0;
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    int digits = 0;
    while (i < n && juce::CharacterFunctions::isDigit(s[i]))
        ++i, ++digits;
    if (i < n && (s[i] == '.' || s[i] == ','))
    {
        ++i;
        while (i < n && juce::CharacterFunctions::isDigit(s[i]))
            ++i, ++digits;
    }
    // A lone sign or point is not a number, whereas "-.5" is.
    if (digits == 0)
        return 0;
    // The exponent counts only if a digit follows: "2e3" has length 3, but "5e" has length 1.
    if (i < n && (s[i] == 'e' || s[i] == 'E'))
    {
        int j = i + 1;
        if (j < n && (s[j] == '-' || s[j] == '+'))
            ++j;
        if (j < n && juce::CharacterFunctions::isDigit(s[j]))
        {
            while (j < n && juce::CharacterFunctions::isDigit(s[j]))
                ++j;
            i = j;
        }
    }
    return i;
}
} // namespace

double parse(const juce::String& text, Unit fieldUnit)
{
    const auto trimmed = text.trim();
    const int len = numberLength(trimmed);
    if (len == 0)
        return 0.0;

    // A decimal comma counts as a point.
    const double number = trimmed.substring(0, len).replaceCharacter(',', '.').getDoubleValue();
    // An exponent too large for a double ends up as 0 rather than infinity.
    if (!std::isfinite(number))
        return 0.0;

    const auto unit = trimmed.substring(len).trim().toLowerCase();
    // In a milliseconds field "1,5 s" becomes 1500, while "1,5" stays 1.5. Unknown units are
    // ignored.
    if (fieldUnit == Unit::milliseconds && (unit == "s" || unit == "sec" || unit == "secs" || unit == "seconds"))
        return number * 1000.0;
    return number;
}

juce::String editText(double value, int decimals)
{
    return juce::String(value, decimals);
}
} // namespace ValueEntry
