/*
 * Opens editor windows on a processor and checks control positions, panel and button visibility,
 * the state stored in the processor and the contrast of drawn colours. Tests that click a button
 * pump the message queue before they check, because triggerClick() only posts the click.
 * StemSnapshot turns a stem's settings into text, so that the state before, during and after a
 * window's life can be compared. The luminance and contrast helpers serve the drawing test at the
 * end.
 */
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"

#include <cmath>
#include <sstream>

namespace
{
TEST(EditorWindow, OpensAtTheBaseSizeAndStoresIt)
{
    OpenWindow w;
    // Changes the stored width behind the window's back. The window must still measure 800 by 630,
    // so this write alone may not resize it.
    w.processor->editorWidth = 1000;
    ASSERT_NE(w.editor, nullptr);
    EXPECT_EQ(w.editor->getWidth(), 800);
    EXPECT_EQ(w.editor->getHeight(), 630);
    EXPECT_EQ(EditorPeer(*w.editor).stemCount, 7);

    // The test sets no size here, so 800 and 630 can only have been stored as part of opening the
    // window.
    OpenWindow again;
    EXPECT_EQ(again.processor->editorWidth, 800);
    EXPECT_EQ(again.processor->editorHeight, 630);
}

TEST(EditorWindow, StripLayoutAtTheBaseSize)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    // Left edges of the knobs. The columns are (int) ((800 - 50) / 7) = 107 apart, so 26 is
    // followed by 133 and the last one is 26 + 6 * 107 = 668.
    const int knobX[] = { 26, 133, 240, 347, 454, 561, 668 };
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(inWindow(e, e.stemStrips[(size_t) i]->gainKnob), juce::Rectangle<int>(knobX[i], 439, 105, 105)) << i;
        EXPECT_EQ(inWindow(e, e.stemStrips[(size_t) i]->label).getY(), 544); // directly under the knob
        EXPECT_EQ(e.stemStrips[(size_t) i]->label.getHeight(), 30);
        // The 89 wide button is centred in the 105 wide knob column: (105 - 89) / 2 = 8 on either
        // side.
        EXPECT_EQ(inWindow(e, *e.stemStrips[(size_t) i]->gateButton), juce::Rectangle<int>(knobX[i] + 8, 294, 89, 35));
        EXPECT_EQ(inWindow(e, *e.stemStrips[(size_t) i]->dynamicsButton),
                  juce::Rectangle<int>(knobX[i] + 8, 342, 89, 35));
    }
    // Mute and solo together span the same 89 units as the buttons above them: mute starts at 34,
    // and solo ends at 88 + 35 = 123 = 34 + 89.
    EXPECT_EQ(inWindow(e, e.stemStrips[0]->muteButton), juce::Rectangle<int>(34, 388, 35, 35));
    EXPECT_EQ(inWindow(e, e.stemStrips[0]->soloButton), juce::Rectangle<int>(88, 388, 35, 35));
    EXPECT_EQ(inWindow(e, *e.stemStrips[0]->kestrovaButton), juce::Rectangle<int>(34, 246, 89, 35));
    EXPECT_EQ(e.stemStrips[2]->kestrovaButton, nullptr); // only kick and snare have one
    EXPECT_EQ(inWindow(e, e.transportBar.transportButton), juce::Rectangle<int>(30, 170, 46, 46));
    EXPECT_EQ(e.settingsButton.getBounds(), juce::Rectangle<int>(747, 595, 25, 25)); // clear of the resize corner
    EXPECT_EQ(e.waveformPanel.waveformPoints, 613);
    for (auto* stem : w.processor->stemProcessors)
        EXPECT_EQ(stem->getWaveformPoints(), 178);
}

TEST(EditorWindow, ScalesAsAWholeAndKeepsItsAspectRatio)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    // This shape is too wide for 800 to 630, so the height is kept and the width is pulled in.
    e.setSize(1000, 700);
    EXPECT_EQ(e.getWidth(), 888); // (int)(700 * 800 / 630)
    EXPECT_EQ(e.getHeight(), 700);
    // The stored width is the corrected one, not the 1000 that was asked for.
    EXPECT_EQ(w.processor->editorWidth, 888);

    // Exactly 1.5 times 800 by 630, so no ratio correction interferes and the scale is a plain
    // 1.5.
    e.setSize(1200, 945);
    const float H = 1.5f;
    // (int)((1200 - 50) / 1.5 / 7) = 109 base units between columns.
    EXPECT_EQ(inWindow(e, e.stemStrips[1]->gainKnob).getX() - inWindow(e, e.stemStrips[0]->gainKnob).getX(),
              (int) (136 * H) - (int) (27 * H));
    // The first knob moves from base unit 26 to 27 because its column is now 109 wide: 25 + (109 -
    // 105) / 2 = 27. Edges are scaled and cut to whole pixels one by one, so 27 becomes 40 and 136
    // becomes 204, a step of 164 pixels although 109 * 1.5 is 163.5.
    EXPECT_EQ(inWindow(e, e.stemStrips[0]->gainKnob),
              juce::Rectangle<int>((int) (27 * H), (int) (439 * H), (int) (105 * H), (int) (105 * H)));
    EXPECT_EQ(inWindow(e, e.transportBar.transportButton), juce::Rectangle<int>(45, 255, 69, 69));
    // The point counts grow with the scale: 613 * 1.5 = 919.5 is cut to 919, and 178 * 1.5 gives
    // 267 for the stems.
    EXPECT_EQ(e.waveformPanel.waveformPoints, 919);
    for (auto* stem : w.processor->stemProcessors)
        EXPECT_EQ(stem->getWaveformPoints(), 267);
}

TEST(EditorWindow, PanelsOpenUnderTheirButtonOneAtATime)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    // The panel opens when the posted click is handled, so checking before the pump would still
    // find it hidden.
    e.stemStrips[5]->gateButton->triggerClick();
    pumpMessages();
    ASSERT_TRUE(e.stemStrips[5]->gateBox->isVisible());
    const auto gate = e.stemStrips[5]->gateBox->getBounds();
    EXPECT_EQ(gate.getWidth(), 189);
    EXPECT_EQ(gate.getHeight(), 240);
    // Halving both sides tolerates one pixel of rounding, as panel and button have odd widths.
    // Strip 5's button starts at 561 + 8 = 569, so its centre is 569 + 44 = 613, and a panel
    // centre of 612 or 613 passes.
    EXPECT_EQ(gate.getCentreX() / 2, (inWindow(e, *e.stemStrips[5]->gateButton).getX() + 44) / 2);
    EXPECT_EQ(gate.getY(), inWindow(e, *e.stemStrips[5]->gateButton).getBottom() + 5);

    e.stemStrips[6]->dynamicsButton->triggerClick();
    pumpMessages();
    // Opening a panel closes the one already open, even when that one belongs to another strip and
    // is of another kind.
    EXPECT_FALSE(e.stemStrips[5]->gateBox->isVisible());
    ASSERT_TRUE(e.stemStrips[6]->dynamicsBox->isVisible());
    // Centred under its button, at 676 + 44 = 720, the panel would run from 626 to 815 and past
    // the window's 800. It is moved left to 601, which leaves a margin of 10.
    EXPECT_EQ(e.stemStrips[6]->dynamicsBox->getX(), 800 - 189 - 10); // clamped at the right edge

    e.stemStrips[0]->kestrovaButton->triggerClick();
    pumpMessages();
    ASSERT_TRUE(e.stemStrips[0]->kestrovaBox->isVisible());
    // The button's centre is 34 + 44 = 78, so a centred panel 189 wide would start at -16. The
    // same margin of 10 applies on this side.
    EXPECT_EQ(e.stemStrips[0]->kestrovaBox->getX(), 10); // clamped at the left edge
    EXPECT_EQ(e.stemStrips[0]->kestrovaBox->getHeight(), 290);

    e.stemStrips[0]->kestrovaButton->triggerClick(); // its own button closes it
    pumpMessages();
    EXPECT_FALSE(e.stemStrips[0]->kestrovaBox->isVisible());
}

TEST(EditorWindow, DisablingControlsClosesPanels)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    e.stemStrips[1]->gateButton->triggerClick();
    pumpMessages();
    // The gate panel is opened first so that disabling has something to close.
    e.enableControls(false);
    pumpMessages();
    EXPECT_FALSE(e.stemStrips[1]->gateBox->isVisible());
    EXPECT_FALSE(e.stemStrips[1]->gainKnob.isEnabled());
    EXPECT_FALSE(e.settingsButton.isEnabled());
    e.enableControls(true);
    pumpMessages();
    EXPECT_TRUE(e.stemStrips[1]->gainKnob.isEnabled());
}

TEST(EditorWindow, ModeSelectorShowsReprocessOnlyForAnotherMode)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    // Imitates a finished job in Full Mix without running one, which gives the mode selector
    // something to compare the choice with.
    e.hasProcessedAudio = true;
    e.processedMode = "Full Mix";
    e.selectMode("Drum Track");
    EXPECT_TRUE(e.transportBar.reprocessButton.isVisible());
    EXPECT_EQ(w.processor->separationMode, "Drum Track");
    // A repeated choice is a case of its own: the same call that showed the button now has to hide
    // it.
    e.selectMode("Drum Track"); // the mode already shown
    EXPECT_FALSE(e.transportBar.reprocessButton.isVisible());

    e.toggleModeDropdown();
    // The list is reached through a pointer that toggling fills, so it is checked before its
    // bounds are read.
    ASSERT_NE(e.transportBar.modeDropdown, nullptr);
    EXPECT_EQ(e.transportBar.modeDropdown->getBounds(),
              juce::Rectangle<int>(inWindow(e, e.transportBar.modeValueLabel).getX(),
                                   inWindow(e, e.transportBar.modeValueLabel).getBottom(), 200, 80));
}

TEST(EditorWindow, OpensWithReprocessWhenTheStoredModeDiffers)
{
    // The modes are set before createEditor(), and nothing is clicked or pumped afterwards, so the
    // window must work out the button's state while it is being built. The processor is declared
    // first and therefore outlives the editor that uses it.
    PexoraAudioProcessor processor;
    processor.separationMode = "Drum Track";
    processor.lastProcessedMode = "Full Mix";
    processor.audioProcessed = true;
    std::unique_ptr<PexoraAudioProcessorEditor> editor(
        dynamic_cast<PexoraAudioProcessorEditor*>(processor.createEditor()));
    EXPECT_TRUE(EditorPeer(*editor).transportBar.reprocessButton.isVisible());
    EXPECT_EQ(EditorPeer(*editor).transportBar.modeValueLabel.getText(), "Drum Track");
}

TEST(EditorWindow, ArmingAndDisarmingLeavesNoJob)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    pumpMessages(); // the window's own start-up calls
    e.playAudio();  // arm
    EXPECT_TRUE(e.recordArmed);
    // The transport's own flag and the processor's atomic one are separate variables, and both
    // must change on every press.
    EXPECT_TRUE(w.processor->recordArmed.load());
    pumpMessages();
    EXPECT_FALSE(e.stemStrips[0]->gainKnob.isEnabled());
    e.playAudio(); // disarm
    EXPECT_FALSE(e.recordArmed);
    EXPECT_FALSE(w.processor->recordArmed.load());
    // A longer pump than after arming, since the controls need not come back within the disarming
    // call itself.
    pumpMessages(120);
    EXPECT_TRUE(e.stemStrips[0]->gainKnob.isEnabled());
    // Arming and disarming without any recording in between must not start a job.
    EXPECT_FALSE(e.isProcessing);
}

TEST(EditorWindow, MetersFallByOneDecibelPerTickWhenStopped)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    // With the window's own timer stopped, only the calls in the loop move the meter, so the count
    // is exact.
    e.stopTimer();
    e.meterLevels[0] = 1.0f;
    int ticks = 0;
    // A full meter has to be empty after exactly 20 calls. The limit of 100 turns a level that
    // never reaches zero into a failed check instead of an endless loop.
    while (e.meterLevels[0] > 0.0f && ticks < 100)
    {
        e.timerCallback();
        ++ticks;
    }
    EXPECT_EQ(ticks, 20);
}

TEST(EditorWindow, SettingsPageHidesTheStripsAndClosesPanels)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    // Opened so that the settings page has a panel to close; the last check of this test looks at
    // the same panel again.
    e.stemStrips[2]->gateButton->triggerClick();
    pumpMessages();
    e.showSettingsPage();
    ASSERT_NE(e.settingsComponent, nullptr);
    EXPECT_TRUE(e.settingsVisible);
    EXPECT_FALSE(e.stemStrips[2]->isVisible());
    EXPECT_FALSE(e.transportBar.transportButton.isVisible());
    EXPECT_EQ(e.settingsComponent->getBounds(), e.getLocalBounds());
    EXPECT_EQ(e.settingsComponent->versionLabel.getText(), "Version: 1.1.8");
    EXPECT_EQ(e.settingsComponent->backButton.getBounds(), juce::Rectangle<int>(20, 20, 70, 30));
    EXPECT_EQ(e.settingsComponent->knobModeLabel.getY(), 120);
    EXPECT_EQ(e.settingsComponent->stemFormatCombo.getY(), 220);
    EXPECT_EQ(e.settingsComponent->checkVersionButton.getBounds(), juce::Rectangle<int>(140, 600, 170, 20));

    // Combo ids start at 1 because JUCE keeps 0 for no selection, while the stored format index
    // starts at 0, so id 2 is saved as 1. The synchronous notification runs the handler before the
    // call returns, so no pump is needed.
    e.settingsComponent->stemFormatCombo.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(e.stemFormatIndex, 1);
    EXPECT_EQ(w.processor->appProperties.getUserSettings()->getIntValue("stemFileFormat"), 1);

    e.settingsComponent->knobModeCombo.setSelectedId(1, juce::sendNotificationSync);
    // The last strip is checked, to show that the choice reaches further than the first one.
    EXPECT_EQ(e.stemStrips[6]->gainKnob.getSliderStyle(), juce::Slider::Rotary);

    // Handling this click destroys the page that owns the button, so nothing taken from the page
    // earlier may be used after the pump. The peer's reference to the owning pointer stays valid
    // and reads as null.
    e.settingsComponent->backButton.triggerClick();
    pumpMessages();
    EXPECT_EQ(e.settingsComponent, nullptr);
    EXPECT_FALSE(e.settingsVisible);
    EXPECT_TRUE(e.stemStrips[2]->isVisible());
    EXPECT_FALSE(e.stemStrips[2]->gateBox->isVisible()); // closing the page does not reopen panels
}
} // namespace

namespace
{
// A plain copy of one stem's settings, from both the stem and its kestrova engine. of() fills it
// by position, so a new field must be added at the same place here and in its list, and also to
// describe() if it is to be compared.
struct StemSnapshot
{
    bool gateOn, shaperOn, replacementOn, midiOut;
    float threshold, attack, hold, release, attackCoeff, releaseCoeff, shaperAttack, shaperSustain, blend;
    float rooms[3];
    int note, channel, delay;
    float engineThreshold, engineRooms[3];
    int engineNote, engineMidiOut;

    // Loads the values one after another, not as one atomic set. That is enough while nothing on
    // another thread changes the stem.
    static StemSnapshot of(const StemProcessor& s)
    {
        return { s.gateEnabled.load(),
                 s.shaperEnabled.load(),
                 s.kestrovaEnabled.load(),
                 s.midiOutEnabled.load(),
                 s.gateThresholdDb.load(),
                 s.gateAttackMs.load(),
                 s.gateHoldMs.load(),
                 s.gateReleaseMs.load(),
                 s.gateAttackCoeff.load(),
                 s.gateReleaseCoeff.load(),
                 s.shaperAttack.load(),
                 s.shaperSustain.load(),
                 s.replacementBlend.load(),
                 { s.replacementRoomLevels[0], s.replacementRoomLevels[1], s.replacementRoomLevels[2] },
                 s.midiNote.load(),
                 s.midiChannel.load(),
                 s.getCompensationDelay(),
                 s.kestrova.trigger_threshold.load(),
                 { s.kestrova.room_level[0].load(), s.kestrova.room_level[1].load(), s.kestrova.room_level[2].load() },
                 s.kestrova.midi_note.load(),
                 (int) s.kestrova.midi_out_enabled.load() };
    }
    bool operator==(const StemSnapshot& o) const { return describe() == o.describe(); }
    // Text lets a failed check print both complete states. It has the engine's room levels but not
    // the stem's own record in rooms. Floats print with six significant digits, so two values that
    // agree that far count as equal.
    std::string describe() const
    {
        std::ostringstream s;
        s << gateOn << shaperOn << replacementOn << midiOut << ' ' << threshold << ' ' << attack << ' ' << hold << ' '
          << release << ' ' << attackCoeff << ' ' << releaseCoeff << ' ' << shaperAttack << ' ' << shaperSustain << ' '
          << blend << ' ' << note << ' ' << channel << ' ' << delay << ' ' << engineThreshold << ' ' << engineRooms[0]
          << ' ' << engineRooms[1] << ' ' << engineRooms[2] << ' ' << engineNote << ' ' << engineMidiOut;
        return s.str();
    }
};

TEST(EditorWindow, OpeningTheWindowNeverChangesTheSound)
{
    PexoraAudioProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    // Takes values in the parameter's real units, such as -30 for a threshold, and converts them
    // to the 0 to 1 range that setValueNotifyingHost() expects. The id has to name an existing
    // parameter, because the pointer is used directly.
    auto set = [&](const juce::String& id, float v) {
        auto* p = processor.parameterTree.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(v));
    };
    set("gateEnable0", 1.0f);
    set("gateThreshold0", -30.0f);
    set("gateAttack0", 20.0f);
    set("gateRelease0", 1500.0f);
    set("gateHold3", 250.0f);
    set("dynamicsEnable2", 1.0f);
    set("dynamicsAttack2", 0.8f);
    set("kestrovaEnable1", 1.0f);
    set("kestrovaBlend1", 0.3f);
    set("kestrovaMidiOutEnable1", 1.0f);
    set("kestrovaMidiNote1", 38.0f);
    set("kestrovaSensitivity1", -40.0f);
    // Room levels are written straight to the stem and then copied to the engine, so both agree
    // before the window opens and a later difference can only come from the window.
    processor.stemProcessors[1]->replacementRoomLevels[0] = 0.25f;
    processor.stemProcessors[1]->replacementRoomLevels[1] = 0.5f;
    processor.stemProcessors[1]->replacementRoomCount = 2;
    for (int r = 0; r < 3; ++r)
        processor.stemProcessors[1]->kestrova.room_level[r].store(
            processor.stemProcessors[1]->replacementRoomLevels[r]);
    // What plays is the chains' and engines' settings; the stem's record of
    // the room levels is only a copy of the engine's.

    // The processor hands the parameters to its chains itself (here when the
    // host prepares it again); the window must leave them as they are.
    processor.prepareToPlay(44100.0, 512);

    // Taken after the second prepareToPlay(), so the changes that call makes are part of the
    // starting state.
    std::vector<StemSnapshot> before;
    for (auto* s : processor.stemProcessors)
        before.push_back(StemSnapshot::of(*s));

    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    // A window can still push values after its constructor, from timers or queued calls, so these
    // get time to run before the comparison.
    pumpMessages(100);
    for (int i = 0; i < processor.stemProcessors.size(); ++i)
        EXPECT_EQ(StemSnapshot::of(*processor.stemProcessors[i]).describe(), before[(size_t) i].describe())
            << "stem " << i;
    // Closing is checked as well, since a window could also write settings while it is being torn
    // down.
    editor.reset();
    for (int i = 0; i < processor.stemProcessors.size(); ++i)
        EXPECT_EQ(StemSnapshot::of(*processor.stemProcessors[i]).describe(), before[(size_t) i].describe())
            << "stem " << i;
}
} // namespace

namespace
{
// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Green weighs about ten
// times as much as blue, so a strong blue still counts as dark. Alpha is ignored, so translucent
// colours must be blended first.
double luminance(juce::Colour c)
{
    // Undoes the sRGB curve. The dark end is a straight line: 10 / 255 = 0.0392 still uses it,
    // while 11 / 255 = 0.0431 takes the power branch.
    const auto channel = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
}

// The order of the two colours does not matter. The added 0.05 keeps the divisor above zero for
// black, so white on black gives 1.05 / 0.05 = 21.
double contrast(juce::Colour a, juce::Colour b)
{
    const double la = luminance(a), lb = luminance(b);
    return (juce::jmax(la, lb) + 0.05) / (juce::jmin(la, lb) + 0.05);
}

// The mode and the switched-on strip buttons stand out from the blue window.
TEST(EditorWindow, ModeAndActiveButtonsContrastWithTheBackground)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    for (const auto end : { juce::Colour(0xFF0C72E6), juce::Colour(0xFF0154AF) })
    {
        // The label's background may be translucent, so it is laid over both blues before the text
        // is measured. 4.5 is the WCAG AA minimum for normal text.
        const auto behind = end.overlaidWith(e.transportBar.modeValueLabel.findColour(juce::Label::backgroundColourId));
        EXPECT_GE(contrast(e.transportBar.modeValueLabel.findColour(juce::Label::textColourId), behind), 4.5);
    }

    auto& button = *e.stemStrips[0]->kestrovaButton;
    // Set directly instead of by a click, so the look changes without opening the panel.
    button.active = true;
    const auto shot = button.createComponentSnapshot(button.getLocalBounds());
    // A white ring along the edge, the middle of the edge is not the fill's blue.
    const auto edge = shot.getPixelAt(button.getWidth() / 2, 0);
    // Brightness is the strongest channel, so a blue like 0xFF0C72E6 reaches 230 / 255 = 0.9 and
    // would pass this check alone. The red check tells white from blue.
    EXPECT_GT(edge.getBrightness(), 0.8f);
    EXPECT_GT(edge.getRed(), 150);

    // The icon still shows at the smallest window size: a fair share of its
    // pixels are bright.
    e.setSize(560, 441);
    // Switched off, so that the white ring cannot supply the bright pixels that are meant to come
    // from the icon.
    button.active = false;
    const auto small = button.createComponentSnapshot(button.getLocalBounds());
    int bright = 0;
    for (int y = 0; y < small.getHeight(); ++y)
        for (int x = 0; x < small.getWidth(); ++x)
            bright += small.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
    // At 560 / 800 = 0.7 the button is about 62 by 24 pixels, so more than 20 of some 1500 have to
    // be bright.
    EXPECT_GT(bright, 20);
}
} // namespace
