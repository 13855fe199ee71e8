/*
 * Tests the gate, dynamics and kestrova panels and the mode dropdown without opening the whole
 * editor window. PanelFixture supplies a prepared processor, and a test attaches one of its stems
 * to a panel so that a change can be followed from the control through the parameter to the stem.
 * Typed values and sample loads may finish only after messages have run, so those tests wait with
 * pumpMessagesUntil(). Mouse handling is driven by calling the handlers with events made by
 * mouseAt().
 */
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "common/TestSandbox.h"
#include "editor/controls/ValueEntry.h"
#include "editor/controls/CustomDropdown.h"
#include "editor/panels/DynamicsBoxComponent.h"
#include "editor/panels/GateBoxComponent.h"
#include "editor/panels/KestrovaBoxComponent.h"

namespace
{
using R = juce::Rectangle<int>;

// GoogleTest builds a new fixture for each test, so no parameter or setting of the processor
// object carries over. laf is built from font, so font has to be declared before it. The rate of
// 48000 set here is the one the coefficient checks rely on.
struct PanelFixture : public ::testing::Test
{
    PanelFixture() { processor.prepareToPlay(48000.0, 512); }

    // Gives the value in the parameter's real units, such as dB or milliseconds, not in the 0 to 1
    // range. The id has to exist, as the result is dereferenced.
    float param(const juce::String& id) { return processor.parameterTree.getRawParameterValue(id)->load(); }

    PexoraAudioProcessor processor;
    juce::Font font { 15.0f };
    CustomLookAndFeel laf { font };
};

using GatePanel = PanelFixture;

// A short mono drum hit as a 24-bit WAV file at 48 kHz.
bool writeHit(const juce::File& wav)
{
    juce::WavAudioFormat format;
    // The writer takes over the stream and deletes it together with itself.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(wav), 48000.0, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    // 4800 samples are 0.1 s at 48 kHz. The decay reaches exp(-8), about 0.0003, by the end, so
    // the hit fades out without a click.
    juce::AudioBuffer<float> hit(1, 4800);
    for (int k = 0; k < hit.getNumSamples(); ++k)
        hit.setSample(0, k, std::exp(-k / 600.0f) * std::sin(k * 0.05f));
    // The writer is destroyed on return, which completes the file, so a caller may load it
    // straight away.
    return writer->writeFromAudioSampleBuffer(hit, 0, hit.getNumSamples());
}

TEST_F(GatePanel, LayoutAtFullAndEditorSize)
{
    GateBoxComponent gate(laf, font, processor.parameterTree, 0, false);
    gate.setSize(300, 300);
    EXPECT_EQ(gate.enableToggle->getBounds(), R(15, 9, 49, 27));
    EXPECT_EQ(gate.enableLabel.getBounds(), R(75, 5, 220, 35));
    EXPECT_EQ(gate.meterArea, R(10, 45, 280, 123));
    EXPECT_EQ(gate.separatorY[0], 45);
    EXPECT_EQ(gate.separatorY[1], 189);
    // The rows are 36 apart, and labels and faders are placed relative to them.
    const int rows[] = { 189, 225, 261 };
    const juce::Label* labels[] = { &gate.attackLabel, &gate.holdLabel, &gate.releaseLabel };
    const juce::Slider* faders[] = { &gate.attackSlider, &gate.holdSlider, &gate.releaseSlider };
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(labels[k]->getBounds(), R(9, rows[k] + 3, 180, 33));
        EXPECT_EQ(faders[k]->getBounds(), R(191, rows[k] + 6, 106, 26));
    }
    // The line starts at the threshold of -60 dB. On a meter that runs from 0 down to -96.3 dB
    // over 123 pixels that is 45 + 123 * 60 / 96.3 = 121.64.
    EXPECT_NEAR(gate.thresholdLineY, 121.64f, 0.01f);

    gate.setSize(189, 240);
    // The scale comes from the height, 240 / 300 = 0.8, and sizes the toggle: 49 * 0.8 gives 39.
    // Widths of labels and faders follow the panel's width instead, 189 / 300 = 0.63, so the 180
    // wide label becomes 113.
    EXPECT_FLOAT_EQ(gate.scale, 0.8f);
    EXPECT_EQ(gate.enableToggle->getBounds(), R(9, 7, 39, 22));
    EXPECT_EQ(gate.enableLabel.getBounds(), R(56, 5, 128, 26));
    EXPECT_EQ(gate.meterArea, R(8, 36, 173, 99));
    EXPECT_EQ(gate.separatorY[1], 151);
    EXPECT_EQ(gate.holdLabel.getBounds(), R(5, 179 + 2, 113, 26));
    EXPECT_EQ(gate.holdSlider.getBounds().getWidth(), 67);
    EXPECT_EQ(gate.holdSlider.getBounds().getHeight(), 20);
    EXPECT_EQ(gate.holdSlider.getX(), 120);
}

TEST_F(GatePanel, TypedValuesAreParsedWithTheirUnitsAndClamped)
{
    GateBoxComponent gate(laf, font, processor.parameterTree, 1, false);
    gate.attachStemProcessor(processor.stemProcessors[1]);
    // Holds the label by reference, so the entries must not outlive the panel they were made from.
    struct Entry
    {
        EditableValueLabel& label;
        const char* text;
        const char* parameter;
        float expected;
    };
    // A bare number means milliseconds, and "s" in either case multiplies by 1000, so "0.5 s"
    // becomes 500. Values outside the range are clamped: 250 to 100, -5 to 0 and 5000 to 4000. The
    // order matters, because the checks after the loop expect the last attack and release entries
    // to be in force.
    const Entry entries[] = {
        { gate.attackLabel, "250", "gateAttack1", 100.0f },
        { gate.attackLabel, "12.5 ms", "gateAttack1", 12.5f },
        { gate.holdLabel, "-5", "gateHold1", 0.0f },
        { gate.holdLabel, "0.5 s", "gateHold1", 500.0f },
        { gate.releaseLabel, "5000", "gateRelease1", 4000.0f },
        { gate.releaseLabel, "1.5 S", "gateRelease1", 1500.0f },
        { gate.releaseLabel, "750ms", "gateRelease1", 750.0f },
    };
    for (const auto& e : entries)
    {
        e.label.onValueEntered(e.text);
        // The parameter may take the value only once messages have run, so this polls instead of
        // checking at once.
        ASSERT_TRUE(pumpMessagesUntil([&] { return std::abs(param(e.parameter) - e.expected) < 0.01f; }, 1000))
            << e.text << " gave " << param(e.parameter);
    }
    EXPECT_FLOAT_EQ(processor.stemProcessors[1]->gateReleaseMs.load(), 750.0f);
    EXPECT_FLOAT_EQ(processor.stemProcessors[1]->gateAttackMs.load(), 12.5f);
    // The stem must hold the coefficient for its own sample rate, not just the new time in
    // milliseconds.
    EXPECT_FLOAT_EQ(processor.stemProcessors[1]->gateAttackCoeff.load(),
                    GateBoxComponent::attackCoefficient(48000.0, 12.5));
}

TEST_F(GatePanel, LabelsOfferTheValueNotTheName)
{
    // No stem is attached here, so the labels have to work from the sliders alone.
    GateBoxComponent gate(laf, font, processor.parameterTree, 0, false);
    gate.releaseSlider.setValue(1500.0, juce::sendNotificationSync);
    EXPECT_EQ(gate.releaseLabel.getText(), "Release 1.5 S");
    // entryText is what the user gets to edit. It has to parse back to the same 1500, so that
    // confirming an entry unchanged does not alter the setting.
    EXPECT_EQ(ValueEntry::parse(gate.releaseLabel.entryText, ValueEntry::Unit::milliseconds), 1500.0);
    // Just below the switch to seconds: 999 is still shown in milliseconds, while 1500 above was
    // shown as 1.5 S.
    gate.releaseSlider.setValue(999.0, juce::sendNotificationSync);
    EXPECT_EQ(gate.releaseLabel.getText(), "Release 999.0ms");
    gate.releaseSlider.setValue(4000.0, juce::sendNotificationSync);
    EXPECT_EQ(gate.releaseLabel.getText(), "Release 4.0 S");
    gate.attackSlider.setValue(0.0, juce::sendNotificationSync);
    EXPECT_EQ(gate.attackLabel.getText(), "Attack 0.0ms");
    EXPECT_EQ(gate.attackLabel.entryText, "0.0");
}

TEST_F(GatePanel, ThresholdFollowsTheParameterStepAndRange)
{
    GateBoxComponent gate(laf, font, processor.parameterTree, 2, false);
    gate.attachStemProcessor(processor.stemProcessors[2]);
    // Pairs of the value asked for and the value expected. -12.34 is rounded to the step of 0.1,
    // and the range ends at -96.3 and 0.
    const std::pair<float, float> cases[] = {
        { -12.0f, -12.0f }, { -12.34f, -12.3f }, { -120.0f, -96.3f }, { 5.0f, 0.0f }
    };
    for (auto [typed, expected] : cases)
    {
        gate.setThreshold(typed);
        // Panel, parameter and stem must agree as soon as setThreshold() returns, as no messages
        // are pumped in between. The tolerance allows for float rounding.
        EXPECT_NEAR(gate.thresholdDb, expected, 1e-4f) << typed;
        EXPECT_NEAR(param("gateThreshold2"), expected, 1e-4f);
        EXPECT_NEAR(processor.stemProcessors[2]->gateThresholdDb.load(), expected, 1e-4f);
    }
}

TEST(GateCoefficients, MatchTheTimeConstants)
{
    // A time of zero is a special case, as it would divide by zero samples. The attack then jumps
    // in one step (1) and the release drops at once (0).
    EXPECT_FLOAT_EQ(GateBoxComponent::attackCoefficient(48000.0, 0.0), 1.0f);
    EXPECT_FLOAT_EQ(GateBoxComponent::releaseCoefficient(48000.0, 0.0), 0.0f);
    // The time is turned into samples first: 10 ms at 48000 are 480, and 100 ms at 44100 are 4410.
    // Attack is one minus the exponential, release is the exponential itself.
    EXPECT_FLOAT_EQ(GateBoxComponent::attackCoefficient(48000.0, 10.0), (float) (1.0 - std::exp(-1.0 / 480.0)));
    EXPECT_FLOAT_EQ(GateBoxComponent::releaseCoefficient(44100.0, 100.0), (float) std::exp(-1.0 / 4410.0));
    // Levels beyond either end of the meter are held at 0 and 1.
    EXPECT_FLOAT_EQ(GateBoxComponent::normalise(-100.0f), 0.0f);
    EXPECT_FLOAT_EQ(GateBoxComponent::normalise(3.0f), 1.0f);
}

using ShaperPanel = PanelFixture;

TEST_F(ShaperPanel, LayoutAndValueMapping)
{
    DynamicsBoxComponent shaper(laf, font, processor.parameterTree, 3, false);
    shaper.setSize(300, 130);
    EXPECT_FLOAT_EQ(shaper.enableRowHeight, 31.0f);
    EXPECT_EQ(shaper.attackLabel.getBounds(), R(9, 35, 176, 41));
    EXPECT_EQ(shaper.sustainLabel.getBounds(), R(9, 80, 176, 41));
    EXPECT_EQ(shaper.attackSlider.getWidth(), 111);
    EXPECT_EQ(shaper.attackSlider.getHeight(), 32);
    EXPECT_EQ(shaper.attackSlider.getX(), 185 + 2);
    EXPECT_EQ(shaper.attackLabel.getText(), "Attack 0.0");

    // Typed values from -100 to 100 map to slider positions 0 to 1, so 50 gives (50 + 100) / 200 =
    // 0.75. Larger input is clamped, and text that is not a number gives the middle position.
    EXPECT_DOUBLE_EQ(DynamicsBoxComponent::positionFor("50"), 0.75);
    EXPECT_DOUBLE_EQ(DynamicsBoxComponent::positionFor("250"), 1.0);
    EXPECT_DOUBLE_EQ(DynamicsBoxComponent::positionFor("not a number"), 0.5);
    EXPECT_DOUBLE_EQ(DynamicsBoxComponent::positionFor("-100"), 0.0);

    shaper.attachStemProcessor(processor.stemProcessors[3]);
    // -50 is stored as (-50 + 100) / 200 = 0.25 in the parameter and the stem, while the label
    // goes on showing the typed scale.
    shaper.sustainLabel.onValueEntered("-50");
    ASSERT_TRUE(pumpMessagesUntil([&] { return std::abs(param("dynamicsSustain3") - 0.25f) < 1e-4f; }, 1000));
    EXPECT_FLOAT_EQ(processor.stemProcessors[3]->shaperSustain.load(), 0.25f);
    EXPECT_EQ(shaper.sustainLabel.getText(), "Sustain -50.0");
}

using ReplacementPanel = PanelFixture;

TEST_F(ReplacementPanel, LayoutWithMidiOffAndOn)
{
    KestrovaBoxComponent panel(
        laf, font, [] { return juce::String(); }, processor.parameterTree, 0, false, processor.userSettings());
    panel.attachStemProcessor(processor.stemProcessors[0]);
    panel.setSize(300, 400);
    // Copied into vectors so that one check compares the whole array and a failure prints it.
    EXPECT_EQ(std::vector<int>(std::begin(panel.separatorY), std::end(panel.separatorY)),
              (std::vector<int> { 47, 94, 309, 357 }));
    EXPECT_EQ(panel.enableToggle->getBounds(), R(15, 8, 50, 30));
    EXPECT_EQ(panel.enableLabel.getBounds(), R(75, 5, 220, 37));
    EXPECT_EQ(panel.selectButton.getBounds(), R(240, 55, 50, 30));
    EXPECT_EQ(panel.sampleNameLabel.getBounds(), R(5, 52, 230, 37));
    // The meter fills the space between the second and third separator: 94 + 215 = 309.
    EXPECT_EQ(panel.meterArea, R(10, 94, 280, 215));
    EXPECT_EQ(panel.blendLabel.getBounds(), R(10, 320, 130, 26));
    EXPECT_EQ(panel.midiOutToggle->getPosition(), juce::Point<int>(15, 364));
    EXPECT_EQ(panel.midiOutLabel.getBounds(), R(70, 358, 80, 43));
    EXPECT_EQ(panel.channelCombo.getBounds(), R(158, 364, 84, 30));
    EXPECT_FALSE(panel.noteCombo.isVisible());
    EXPECT_EQ(panel.sampleNameLabel.getText(), "(No sample loaded)");

    panel.midiOutToggle->triggerClick();
    pumpMessages();
    EXPECT_TRUE(panel.noteCombo.isVisible());
    // The note row takes 47 pixels at the bottom. The two lower separators move up by that amount,
    // 309 to 262 and 357 to 310, and the meter shrinks from 215 to 168. The panel itself keeps its
    // height.
    EXPECT_EQ(std::vector<int>(std::begin(panel.separatorY), std::end(panel.separatorY)),
              (std::vector<int> { 47, 94, 262, 310 }));
    EXPECT_EQ(panel.meterArea, R(10, 94, 280, 168));
    EXPECT_EQ(panel.midiOutToggle->getPosition(), juce::Point<int>(15, 319));
    EXPECT_EQ(panel.channelCombo.getBounds(), R(158, 319, 84, 30));
    EXPECT_EQ(panel.noteCombo.getBounds(), R(158, 357, 84, 30));
    EXPECT_TRUE(processor.stemProcessors[0]->midiOutEnabled.load());
    // Octaves are numbered so that note 60 is C4: 60 / 12 - 1 = 4.
    EXPECT_EQ(panel.noteCombo.getText(), "C4");
    EXPECT_EQ(panel.channelCombo.getText(), "Ch1");
    EXPECT_EQ(processor.stemProcessors[0]->midiNote.load(), 60);
}

TEST_F(ReplacementPanel, SensitivityAndBlendMappings)
{
    // The lowest level of the scale has to give exactly zero, and anything below it stays there.
    EXPECT_FLOAT_EQ(KestrovaBoxComponent::toLinear(-96.3f), 0.0f);
    EXPECT_FLOAT_EQ(KestrovaBoxComponent::toLinear(-120.0f), 0.0f);
    EXPECT_FLOAT_EQ(KestrovaBoxComponent::toLinear(0.0f), 1.0f);
    // A plain 10^(-60 / 20) would be 0.001. The expected value is lower because the curve is
    // shifted to reach zero at -96.3 dB: 0.001 - 10^(-96.3 / 20) is about 0.000985.
    EXPECT_NEAR(KestrovaBoxComponent::toLinear(-60.0f), 0.000985f, 0.000001f);
    EXPECT_NEAR(KestrovaBoxComponent::toDb(KestrovaBoxComponent::toLinear(-30.0f)), -30.0f, 0.001f);
    EXPECT_FLOAT_EQ(KestrovaBoxComponent::toDb(0.0f), -96.3f);

    KestrovaBoxComponent panel(
        laf, font, [] { return juce::String(); }, processor.parameterTree, 1, false, processor.userSettings());
    panel.attachStemProcessor(processor.stemProcessors[1]);
    panel.setSize(300, 400);
    panel.blendSlider.setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(panel.blendLabel.getText(), "Blend 50%");
    EXPECT_EQ(panel.blendLabel.entryText, "50");
    // Typed text is in percent, while slider, parameter and stem use 0 to 1. 150 is therefore
    // clamped to 1.0.
    panel.blendLabel.onValueEntered("150");
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor.stemProcessors[1]->replacementBlend.load() == 1.0f; }, 1000));
    EXPECT_DOUBLE_EQ(panel.blendSlider.getValue(), 1.0);
    // The blend was moved to 1.0 first, so the 0.5 awaited here can only come from this entry and
    // not from the slider call above.
    panel.blendLabel.onValueEntered("50");
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor.stemProcessors[1]->replacementBlend.load() == 0.5f; }, 1000));
    EXPECT_FLOAT_EQ(param("kestrovaBlend1"), 0.5f);
}

TEST_F(ReplacementPanel, RoomFadersTakeTheStoredLevelsBeforeAnythingIsPushed)
{
    auto* stem = processor.stemProcessors[0];
    // Sets up three different cases: room 0 comes from a preset, room 1 is a direct row, and room
    // 2 is unused and must stay hidden.
    stem->replacementRoomCount = 1;
    stem->replacementRoomNames[0] = "Hall";
    stem->replacementRoomIsDirect[1] = true;
    const float levels[3] = { 0.2f, 0.7f, 0.9f };
    for (int r = 0; r < 3; ++r)
    {
        // The stem's record and the engine get the same levels before the panel exists. Faders
        // that pushed their own starting values on attaching would overwrite them.
        stem->replacementRoomLevels[r] = levels[r];
        stem->kestrova.room_level[r].store(levels[r]);
    }

    KestrovaBoxComponent panel(
        laf, font, [] { return juce::String(); }, processor.parameterTree, 0, false, processor.userSettings());
    panel.attachStemProcessor(stem);
    panel.setSize(300, 400);
    pumpMessages();

    EXPECT_FLOAT_EQ(stem->replacementRoomLevels[0], 0.2f);
    EXPECT_FLOAT_EQ(stem->replacementRoomLevels[1], 0.7f);
    EXPECT_FLOAT_EQ(stem->replacementRoomLevels[2], 0.9f);
    // The comparison is with the float widened to double, so the fader must hold the stored level
    // without snapping it to a step.
    EXPECT_DOUBLE_EQ(panel.roomSliders[0]->getValue(), 0.2f);
    EXPECT_DOUBLE_EQ(panel.roomSliders[1]->getValue(), 0.7f);
    // The direct row comes first, then the preset's room.
    EXPECT_EQ(panel.visibleRooms, (std::vector<int> { 1, 0 }));
    EXPECT_TRUE(panel.roomLabels[1]->getText().startsWith("Direct"));
    EXPECT_TRUE(panel.roomLabels[0]->getText().startsWith("Hall"));
    EXPECT_FALSE(panel.roomSliders[2]->isVisible());

    EXPECT_FLOAT_EQ(stem->kestrova.room_level[1].load(), 0.7f);
    // Once the faders have taken over the stored levels, a move has to write to both the stem's
    // record and the engine.
    panel.roomSliders[0]->setValue(0.4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(stem->replacementRoomLevels[0], 0.4f);
    EXPECT_FLOAT_EQ(stem->kestrova.room_level[0].load(), 0.4f);
}

TEST_F(ReplacementPanel, LoadsAChosenSampleAndRemembersItsFolder)
{
    const auto folder = juce::File(testing_sandbox::makeTempFolder("kit").string());
    const auto wav = folder.getChildFile("Deep Kick.wav");
    ASSERT_TRUE(writeHit(wav));
    auto* stem = processor.stemProcessors[0];
    KestrovaBoxComponent panel(
        laf, font, [] { return juce::String(); }, processor.parameterTree, 0, false, processor.userSettings());
    panel.attachStemProcessor(stem);
    panel.setSize(300, 400);

    // Must be turned down before any loading starts, so neither the loading state nor the stored
    // path may change.
    panel.loadChosenFile(folder); // a folder is ignored
    EXPECT_FALSE(panel.isLoading());
    EXPECT_EQ(stem->replacementPresetPath, "");
    panel.loadChosenFile(wav);
    // Loading ends through a message, so the queue has to run for isLoading() to turn false.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel.isLoading(); }));
    // The name is shown without its extension, while the stem keeps the full path.
    EXPECT_EQ(panel.sampleNameLabel.getText(), "Deep Kick");
    EXPECT_EQ(stem->replacementPresetPath, wav.getFullPathName());
    EXPECT_EQ(processor.appProperties.getUserSettings()->getValue("lastUsedVEKFolder"), folder.getFullPathName());
    EXPECT_TRUE(panel.visibleRooms.empty()); // a single sample has no rooms
    // The folder just remembered is also where the next browse starts.
    EXPECT_EQ(panel.browserStartFolder(), folder);
}

TEST_F(ReplacementPanel, AFileThatDoesNotLoadLeavesTheShownSampleAlone)
{
    const auto folder = juce::File(testing_sandbox::makeTempFolder("kit").string());
    const auto wav = folder.getChildFile("Deep Kick.wav");
    ASSERT_TRUE(writeHit(wav));
    // The name looks like a sample but the content is plain text, so the load starts and fails
    // while reading.
    const auto broken = folder.getChildFile("Broken Snare.wav");
    broken.replaceWithText("not a wave file");

    auto* stem = processor.stemProcessors[0];
    KestrovaBoxComponent panel(
        laf, font, [] { return juce::String(); }, processor.parameterTree, 0, false, processor.userSettings());
    panel.attachStemProcessor(stem);
    panel.setSize(300, 400);
    // A good sample is loaded first, so that there is a name and a path for the failed load to
    // leave untouched.
    panel.loadChosenFile(wav);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel.isLoading(); }));
    ASSERT_EQ(panel.sampleNameLabel.getText(), "Deep Kick");

    panel.loadChosenFile(broken);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel.isLoading(); }));
    EXPECT_EQ(panel.sampleNameLabel.getText(), "Deep Kick");
    EXPECT_EQ(stem->replacementPresetPath, wav.getFullPathName());
    // The failure box goes away with the test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // The pump above gives a queued box time to appear. Cancelling only asks it to close, and the
    // second pump lets that happen, so the box does not stay open into later tests.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

// A sample is read off the message thread: the window keeps handling events
// and shows that it loads; of the files chosen meanwhile only the last one
// is loaded.
TEST_F(ReplacementPanel, ASlowSampleLoadsWhileTheWindowStaysResponsive)
{
    const auto folder = juce::File(testing_sandbox::makeTempFolder("slow").string());
    const auto big = folder.getChildFile("Long Room.wav");
    {
        // Written in a block of its own so that the writer is destroyed, and the file complete,
        // before the panel loads it.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(big), 22050.0, 2, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        // Ten seconds at another rate than the engine's: read and converted.
        juce::AudioBuffer<float> audio(2, 22050 * 10);
        // k % 22050 restarts the decay every second, which makes ten separate hits in both
        // channels.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < audio.getNumSamples(); ++k)
                audio.setSample(c, k, 0.5f * std::sin((float) k * 0.01f) * std::exp(-(float) (k % 22050) / 3000.0f));
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    const auto skipped = folder.getChildFile("Skipped.wav");
    const auto last = folder.getChildFile("Last Kick.wav");
    ASSERT_TRUE(writeHit(skipped));
    ASSERT_TRUE(writeHit(last));

    auto* stem = processor.stemProcessors[0];
    KestrovaBoxComponent panel(
        laf, font, [] { return juce::String(); }, processor.parameterTree, 0, false, processor.userSettings());
    panel.attachStemProcessor(stem);
    panel.setSize(300, 400);

    panel.loadChosenFile(big);
    EXPECT_TRUE(panel.isLoading()); // the choice returns before the file is read
    EXPECT_EQ(panel.sampleNameLabel.getText(), "Loading Long Room...");

    // Events posted meanwhile are handled long before the load ends.
    bool handled = false;
    // Queued while the long file is loading. The flag can turn true only if the message thread is
    // free to run it.
    juce::MessageManager::callAsync([&handled] { handled = true; });
    pumpMessages(5);
    EXPECT_TRUE(handled);

    // Two choices during a running load: the second replaces the first, and the label has to name
    // the newest one at once.
    panel.loadChosenFile(skipped);
    panel.loadChosenFile(last);
    EXPECT_EQ(panel.sampleNameLabel.getText(), "Loading Last Kick...");
    // The limit is generous because the long file may have to be finished before the last one is
    // loaded. Its late result must not replace the name or path of the file chosen last.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !panel.isLoading(); }, 60000));
    EXPECT_EQ(panel.sampleNameLabel.getText(), "Last Kick");
    EXPECT_EQ(stem->replacementPresetPath, last.getFullPathName());
}

TEST_F(ReplacementPanel, BrowserStartsInTheLastFolderAndGoesWithThePanel)
{
    const auto last = juce::File(testing_sandbox::makeTempFolder("vek").string());
    // Stored before the panel is made, as if an earlier session had left it.
    processor.appProperties.getUserSettings()->setValue("lastUsedVEKFolder", last.getFullPathName());
    {
        KestrovaBoxComponent panel(
            laf, font, [] { return juce::String(); }, processor.parameterTree, 0, false, processor.userSettings());
        EXPECT_EQ(panel.browserStartFolder(), last);
        auto* settings = processor.appProperties.getUserSettings();
        // Removing the value from the user settings alone may not be enough, since a property set
        // looks in its fallback set when a key is missing. It is removed from both, so that the
        // panel really finds no remembered folder.
        settings->removeValue("lastUsedVEKFolder");
        if (auto* fallback = settings->getFallbackPropertySet())
            fallback->removeValue("lastUsedVEKFolder");
        EXPECT_EQ(panel.browserStartFolder().getFullPathName(),
                  KestrovaBoxComponent::fallbackSampleFolder().getFullPathName());
        const auto def = juce::File(testing_sandbox::makeTempFolder("default").string());
        // With nothing remembered, the folder from the callback is used ahead of
        // fallbackSampleFolder(). The lambda captures def by value, so the panel does not depend
        // on the local variable.
        KestrovaBoxComponent withDefault(
            laf, font, [def] { return def.getFullPathName(); }, processor.parameterTree, 1, false,
            processor.userSettings());
        EXPECT_EQ(withDefault.browserStartFolder().getFullPathName(), def.getFullPathName());
    }
}
} // namespace

namespace
{
// Builds a left button event without a real mouse. The position is relative to c and also serves
// as the mouse down position; clicks is 2 for a double click.
juce::MouseEvent mouseAt(juce::Component& c, float x, float y, int clicks = 1)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { x, y },
                            juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            juce::Time::getCurrentTime(), { x, y }, juce::Time::getCurrentTime(), clicks, false);
}

TEST_F(GatePanel, ThresholdLineDragAndDoubleClick)
{
    GateBoxComponent gate(laf, font, processor.parameterTree, 4, false);
    gate.attachStemProcessor(processor.stemProcessors[4]);
    gate.setSize(300, 300);
    const float line = gate.thresholdLineY; // about 121.64

    // The grab zone reaches 12 pixels from the line: 13 misses it and 12 still counts.
    gate.mouseDown(mouseAt(gate, 150.0f, line + 13.0f)); // outside the grab zone
    EXPECT_FALSE(gate.dragging);
    gate.mouseDown(mouseAt(gate, 150.0f, line + 12.0f));
    ASSERT_TRUE(gate.dragging);
    // Dragging on outside the meter is allowed and holds the threshold at the nearer end, 0 dB
    // above and -96.3 dB below.
    gate.mouseDrag(mouseAt(gate, 150.0f, 20.0f)); // above the meter
    EXPECT_FLOAT_EQ(gate.thresholdDb, 0.0f);
    gate.mouseDrag(mouseAt(gate, 150.0f, 400.0f)); // below it
    EXPECT_NEAR(gate.thresholdDb, -96.3f, 1e-4f);
    EXPECT_NEAR(processor.stemProcessors[4]->gateThresholdDb.load(), -96.3f, 1e-4f);
    gate.mouseUp(mouseAt(gate, 150.0f, 400.0f));
    EXPECT_FALSE(gate.dragging);

    // The drag left the line at the meter's bottom, 45 + 123 = 168, so this click at 163 is inside
    // the meter and near the line. It resets the threshold to -60 dB.
    gate.mouseDoubleClick(mouseAt(gate, 150.0f, gate.thresholdLineY - 5.0f, 2)); // near the line
    EXPECT_NEAR(gate.thresholdDb, -60.0f, 1e-4f);
    EXPECT_NEAR(param("gateThreshold4"), -60.0f, 1e-4f);

    // A value other than the reset value, so that an unwanted reset by the next click would show.
    gate.setThreshold(-20.0f);
    // 250 lies below the meter's bottom edge at 168.
    gate.mouseDoubleClick(mouseAt(gate, 150.0f, 250.0f, 2)); // outside the meter: nothing
    EXPECT_NEAR(gate.thresholdDb, -20.0f, 1e-4f);
}

TEST(ModeDropdown, UpperHalfIsDrumTrackAndTheMiddleFullMix)
{
    juce::String picked;
    CustomDropdown dropdown([&](const juce::String& m) { picked = m; });
    // 39 and 40 are the two sides of the split, and the boundary itself belongs to the lower half.
    // The choice is reported through the callback during mouseUp(), so picked can be read at once.
    dropdown.mouseUp(mouseAt(dropdown, 50.0f, 39.0f));
    EXPECT_EQ(picked, "Drum Track");
    dropdown.mouseUp(mouseAt(dropdown, 50.0f, 40.0f));
    EXPECT_EQ(picked, "Full Mix");
}
} // namespace
