/*
 * Pins down the processor's parameter list: order, IDs, names, ranges, defaults and types. The
 * rows table describes one stem, and the first test walks the processor's flat list against it,
 * repeating the table for seven stems. The other tests look parameters up by ID in parameterTree
 * to check what the table cannot express, such as choice texts and snapping.
 */
#include <gtest/gtest.h>

#include "processor/PexoraAudioProcessor.h"

namespace
{
// The base gets the stem number appended to form the ID, and text gets it to form the name, hence
// the trailing space. The loop compares start, end and step for bool and choice rows as well, so
// these need 0, 1, 1 or 0 to the last index.
struct Row
{
    const char* base;
    const char* text;
    float start, end, step, def; // floats; bools and choices use def only
};

// Row order is the parameter order within a stem. Adding a row also means changing the 17 and 119
// in the test below.
const Row rows[] = {
    { "gain", "Volume ", 0.0f, 2.0f, 0.01f, 1.0f },
    { "mute", "Mute ", 0, 1, 1, 0 },
    { "solo", "Solo ", 0, 1, 1, 0 },
    { "kestrovaEnable", "Kestrova Enable ", 0, 1, 1, 0 },
    { "kestrovaMidiOutEnable", "Kestrova MIDI Out Enable ", 0, 1, 1, 0 },
    { "kestrovaMidiNote", "Kestrova MIDI Note ", 0, 127, 1, 60 },
    { "kestrovaMidiChannel", "Kestrova MIDI Channel ", 0, 15, 1, 0 },
    { "kestrovaSensitivity", "Kestrova Sensitivity ", -96.3f, 0.0f, 0.1f, -60.0f },
    { "kestrovaBlend", "Kestrova Blend ", 0.0f, 1.0f, 0.01f, 1.0f },
    { "gateEnable", "Gate Enable ", 0, 1, 1, 0 },
    { "gateThreshold", "Gate Threshold ", -96.3f, 0.0f, 0.1f, -60.0f },
    { "gateAttack", "Gate Attack ", 0.0f, 100.0f, 0.1f, 0.0f },
    { "gateHold", "Gate Hold ", 0.0f, 1000.0f, 1.0f, 0.0f },
    { "gateRelease", "Gate Release ", 0.0f, 4000.0f, 1.0f, 100.0f },
    { "dynamicsEnable", "Shaper Enable ", 0, 1, 1, 0 },
    { "dynamicsAttack", "Shaper Attack ", 0.0f, 1.0f, 0.01f, 0.5f },
    { "dynamicsSustain", "Shaper Sustain ", 0.0f, 1.0f, 0.01f, 0.5f },
};
}

TEST(ParameterLayout, HasAllParametersStemMajorWithIdsNamesRangesAndDefaults)
{
    PexoraAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), 119);

    for (int k = 0; k < 119; ++k)
    {
        // Stem-major order: k = 40 gives row 6 and stem 2, so the ID must be kestrovaMidiChannel2.
        const auto& row = rows[k % 17];
        const int stem = k / 17;
        auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameters[k]);
        ASSERT_NE(withId, nullptr);
        SCOPED_TRACE(withId->getParameterID());
        EXPECT_EQ(withId->getParameterID(), juce::String(row.base) + juce::String(stem));
        EXPECT_EQ(withId->getName(100), juce::String(row.text) + juce::String(stem));
        EXPECT_EQ(withId->getVersionHint(), 1);
        EXPECT_TRUE(withId->isAutomatable());
        EXPECT_FALSE(withId->isMetaParameter());
        const auto& range = withId->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.start);
        EXPECT_FLOAT_EQ(range.end, row.end);
        EXPECT_FLOAT_EQ(range.interval, row.step);
        EXPECT_FLOAT_EQ(range.skew, 1.0f);
        // getDefaultValue is normalised to 0..1 and has to be converted first; a gain of 1.0 in
        // 0..2 is stored as 0.5. The raw value in the tree is already in real units.
        EXPECT_FLOAT_EQ(withId->convertFrom0to1(withId->getDefaultValue()), row.def);
        EXPECT_FLOAT_EQ(processor.parameterTree.getRawParameterValue(withId->getParameterID())->load(), row.def);
    }
}

TEST(ParameterLayout, ParameterTypesFollowTheTable)
{
    PexoraAudioProcessor processor;
    auto& tree = processor.parameterTree;
    // An unknown ID yields a null pointer, which the cast passes on, so these checks also fail
    // when a parameter is missing.
    EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(tree.getParameter("gain0")), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(tree.getParameter("solo4")), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter("kestrovaMidiNote2")), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter("kestrovaMidiChannel6")), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(tree.getParameter("dynamicsSustain6")), nullptr);
    EXPECT_EQ(tree.state.getType().toString(), "PexoraParameters");
}

TEST(ParameterLayout, NoteAndChannelChoices)
{
    PexoraAudioProcessor processor;
    auto* note = dynamic_cast<juce::AudioParameterChoice*>(processor.parameterTree.getParameter("kestrovaMidiNote3"));
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(note->choices.size(), 128);
    // The default index 60 names its octave by 60 / 12 - 1 = 4. Likewise 127 gives octave 9 and
    // remainder 7, which is G.
    EXPECT_EQ(note->getCurrentChoiceName(), "C4");
    EXPECT_EQ(note->choices[61], "C#4");
    EXPECT_EQ(note->choices[0], "C-1");
    EXPECT_EQ(note->choices[12], "C0");
    EXPECT_EQ(note->choices[127], "G9");

    auto* channel =
        dynamic_cast<juce::AudioParameterChoice*>(processor.parameterTree.getParameter("kestrovaMidiChannel0"));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->choices.size(), 16);
    // Choice indices count from 0 but the texts count from 1.
    EXPECT_EQ(channel->getCurrentChoiceName(), "Ch1");
    EXPECT_EQ(channel->choices[15], "Ch16");
}

TEST(ParameterLayout, ThresholdSnapsToTenthsOfADecibel)
{
    PexoraAudioProcessor processor;
    auto* threshold = processor.parameterTree.getParameter("gateThreshold2");
    const auto& range = threshold->getNormalisableRange();
    // Steps are counted from the range start: -42.34 lies 539.6 steps above -96.3, rounds to 540
    // and lands on -42.3. Values outside the range are clamped to its ends.
    EXPECT_NEAR(range.snapToLegalValue(-42.34f), -42.3f, 1e-4);
    EXPECT_NEAR(range.snapToLegalValue(-100.0f), -96.3f, 1e-4);
    EXPECT_NEAR(range.snapToLegalValue(3.0f), 0.0f, 1e-4);
}
