/*
 * Builds the host parameters in one loop over the stems, so the parameters of stem 0 come first,
 * then those of stem 1, and so on. The note and channel text lists are made once before the loop
 * and used for every stem. IDs and display names both end in the zero-based stem index, which is
 * what keeps the stems' parameters apart.
 */
#include "processor/ParameterLayout.h"

namespace
{
using Range = juce::NormalisableRange<float>;

// List index n is MIDI note n, so the index of a choice made from this list is itself the note
// number.
juce::StringArray noteNames()
{
    juce::StringArray names;
    for (int n = 0; n < 128; ++n)
        names.add(midiNoteName(n));
    return names;
}

// The list index is one below the channel number in the text: index 0 reads "Ch1" and index 15
// reads "Ch16".
juce::StringArray channelNames()
{
    juce::StringArray names;
    for (int c = 1; c <= 16; ++c)
        names.add("Ch" + juce::String(c));
    return names;
}
}

juce::String stemParameterId(const char* base, int stemIndex)
{
    return juce::String(base) + juce::String(stemIndex);
}

juce::String midiNoteName(int noteNumber)
{
    static const char* const pitch[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Note 60 gives pitch 60 % 12 = 0, "C", and octave 60 / 12 - 1 = 4, so "C4". The note must not
    // be negative, as the remainder indexes the table.
    return juce::String(pitch[noteNumber % 12]) + juce::String(noteNumber / 12 - 1);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const auto notes = noteNames();
    const auto channels = channelNames();

    for (int i = 0; i < numStems; ++i)
    {
        // The value tree finds a parameter by this ID, so a changed base name is a different
        // parameter to it. The 1 is JUCE's parameter version hint, not part of the ID text.
        const auto id = [i](const char* base) { return juce::ParameterID(stemParameterId(base, i), 1); };
        const auto name = [i](const char* text) { return juce::String(text) + juce::String(i); };
        const auto addFloat = [&](const char* base, const char* text, float start, float end, float step, float def) {
            layout.add(std::make_unique<juce::AudioParameterFloat>(id(base), name(text), Range(start, end, step), def));
        };
        const auto addBool = [&](const char* base, const char* text) {
            layout.add(std::make_unique<juce::AudioParameterBool>(id(base), name(text), false));
        };

        addFloat("gain", "Volume ", 0.0f, 2.0f, 0.01f, 1.0f);
        addBool("mute", "Mute ");
        addBool("solo", "Solo ");
        addBool("kestrovaEnable", "Kestrova Enable ");
        addBool("kestrovaMidiOutEnable", "Kestrova MIDI Out Enable ");
        // The default of a choice is a list index: 60 selects "C4" here, and 0 selects "Ch1" for
        // the channel below.
        layout.add(std::make_unique<juce::AudioParameterChoice>(id("kestrovaMidiNote"), name("Kestrova MIDI Note "),
                                                                notes, 60));
        layout.add(std::make_unique<juce::AudioParameterChoice>(id("kestrovaMidiChannel"),
                                                                name("Kestrova MIDI Channel "), channels, 0));
        addFloat("kestrovaSensitivity", "Kestrova Sensitivity ", -96.3f, 0.0f, 0.1f, -60.0f);
        addFloat("kestrovaBlend", "Kestrova Blend ", 0.0f, 1.0f, 0.01f, 1.0f);
        addBool("gateEnable", "Gate Enable ");
        addFloat("gateThreshold", "Gate Threshold ", -96.3f, 0.0f, 0.1f, -60.0f);
        addFloat("gateAttack", "Gate Attack ", 0.0f, 100.0f, 0.1f, 0.0f);
        addFloat("gateHold", "Gate Hold ", 0.0f, 1000.0f, 1.0f, 0.0f);
        addFloat("gateRelease", "Gate Release ", 0.0f, 4000.0f, 1.0f, 100.0f);
        addBool("dynamicsEnable", "Shaper Enable ");
        addFloat("dynamicsAttack", "Shaper Attack ", 0.0f, 1.0f, 0.01f, 0.5f);
        addFloat("dynamicsSustain", "Shaper Sustain ", 0.0f, 1.0f, 0.01f, 0.5f);
    }
    return layout;
}
