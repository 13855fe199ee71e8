#pragma once

#include <juce_core/juce_core.h>

// Reads what the user typed into a value-entry dialog: a number with an
// optional unit. Only the typed text counts; nothing is taken from labels.
namespace ValueEntry
{
enum class Unit
{
    plain,        // no unit: a trailing "%" or "dB" is accepted and ignored
    milliseconds, // "ms" or none: as typed; "s", "sec", "S": seconds, times 1000
};

// The value in the field's unit, 0 when the text holds no number (the
// panels then set 0, clamped to the field's range).
double parse(const juce::String& text, Unit fieldUnit = Unit::plain);

// The text a dialog starts with for a value: the number alone, with the
// given decimals (no name, no unit).
juce::String editText(double value, int decimals);
} // namespace ValueEntry
