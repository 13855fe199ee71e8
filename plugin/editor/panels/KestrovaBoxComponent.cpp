/*
 * Shows the drum replacement settings of one stem and loads its sample or preset files. Host
 * parameters drive most controls through attachments, while the room faders write straight to the
 * stem processor and its engine. visibleRooms decides which room rows exist, and resized() turns
 * it into a layout, so a change to the rooms has to end in a new layout. A chosen file passes
 * through loadChosenFile(), startLoad() and finishLoad(): it is read on a worker thread and
 * applied on the message thread, one file at a time.
 */
#include "editor/panels/KestrovaBoxComponent.h"

#include "editor/panels/ReplacementEngineAccess.h"
#include "editor/controls/ValueEntry.h"
#include "platform/PlatformPaths.h"
#include "processor/StemProcessor.h"
#include "processor/UserSettings.h"
#include "sampler/KestrovaVultPlugin.h"

namespace
{
constexpr float floorDb = MeterPanel::floorDb;
// The linear scale used here puts its zero at this amplitude, about -96.33 dB, instead of at true
// silence. q is the span left between it and full scale.
constexpr float tiny = 0.0000152587890625f; // 2^-16
constexpr float q = 1.0f - tiny;

int nearest(float x)
{
    return (int) std::nearbyint(x); // halves to even
}

// Levels above 1 count as full scale, and the small offset turns silence into about -180 dB, which
// the floor then replaces.
float levelToDb(float v)
{
    return juce::jmax(20.0f * std::log10(juce::jmin(v, 1.0f) + 1e-9f), floorDb);
}
} // namespace

// Maps amplitude 2^-16 to 0 and amplitude 1 to 1. -60 dB is amplitude 0.001, so it gives (0.001 -
// 0.0000153) / q, about 0.000985. At or below the floor the result is slightly negative and is
// clamped to 0.
float KestrovaBoxComponent::toLinear(float dB)
{
    const float v = ((dB > floorDb) ? std::pow(10.0f, 0.05f * dB) - tiny : -tiny) / q;
    return juce::jlimit(0.0f, 1.0f, v);
}

float KestrovaBoxComponent::toDb(float linear)
{
    const float x = linear * q + tiny;
    // Written as a negated comparison so that NaN also ends up at the floor instead of passing
    // through the logarithm.
    if (!(x > 0.0f))
        return floorDb;
    return juce::jmax(floorDb, 20.0f * std::log10(x));
}

// Only builds the path. openBrowser() creates the folder if it is not there.
juce::File KestrovaBoxComponent::fallbackSampleFolder()
{
    return platform::userApplicationSupportFolder().getChildFile("Pexora").getChildFile("Vek Files");
}

KestrovaBoxComponent::KestrovaBoxComponent(CustomLookAndFeel& laf, juce::Font f, std::function<juce::String()> folder,
                                           juce::AudioProcessorValueTreeState& parameters, int index, bool standalone,
                                           UserSettings& settingsFile)
    : userSettings(settingsFile), isStandalone(standalone), lookAndFeel(laf), font(std::move(f)),
      getDefaultFolder(std::move(folder))
{
    sensitivitySlider.setSliderStyle(juce::Slider::LinearBar);
    sensitivitySlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    sensitivitySlider.setRange(floorDb, 0.0);
    // Added but not shown: the slider holds the value for its parameter attachment, and the user
    // sees only the line in the meter.
    addChildComponent(sensitivitySlider);

    enableToggle = std::make_unique<juce::ToggleButton>();
    enableToggle->setClickingTogglesState(true);
    enableToggle->setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(*enableToggle);

    for (auto [label, text, height] : { std::tuple<juce::Label*, const char*, float> { &enableLabel, "Enable", 18.0f },
                                        { &sampleNameLabel, "Instrument", 15.0f },
                                        { &midiOutLabel, "MIDI Out", 15.0f } })
    {
        label->setText(text, juce::dontSendNotification);
        label->setFont(font.withHeight(height));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible(*label);
    }

    selectButton.setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(selectButton);

    midiOutToggle = std::make_unique<juce::ToggleButton>();
    midiOutToggle->setClickingTogglesState(true);
    midiOutToggle->setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(*midiOutToggle);

    // Item IDs are the note number plus one, because a combo box reserves ID 0 for "nothing
    // selected". The first choice, ID 61, is therefore note 60. The items must be in place before
    // the attachments below are built, since those select an item from the parameter's value.
    for (int n = 0; n < 128; ++n)
        noteCombo.addItem(juce::MidiMessage::getMidiNoteName(n, true, true, 4), n + 1);
    noteCombo.setSelectedId(61, juce::dontSendNotification);
    for (int c = 1; c <= 16; ++c)
        channelCombo.addItem("Ch" + juce::String(c), c);
    channelCombo.setSelectedId(1, juce::dontSendNotification);
    noteCombo.setLookAndFeel(&lookAndFeel);
    channelCombo.setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(noteCombo);
    addAndMakeVisible(channelCombo);

    const auto id = [index](const char* base) { return juce::String(base) + juce::String(index); };
    using APVTS = juce::AudioProcessorValueTreeState;
    sensitivityAttachment =
        std::make_unique<APVTS::SliderAttachment>(parameters, id("kestrovaSensitivity"), sensitivitySlider);
    blendAttachment = std::make_unique<APVTS::SliderAttachment>(parameters, id("kestrovaBlend"), blendSlider);
    enableAttachment = std::make_unique<APVTS::ButtonAttachment>(parameters, id("kestrovaEnable"), *enableToggle);
    midiOutAttachment =
        std::make_unique<APVTS::ButtonAttachment>(parameters, id("kestrovaMidiOutEnable"), *midiOutToggle);
    noteAttachment = std::make_unique<APVTS::ComboBoxAttachment>(parameters, id("kestrovaMidiNote"), noteCombo);
    channelAttachment =
        std::make_unique<APVTS::ComboBoxAttachment>(parameters, id("kestrovaMidiChannel"), channelCombo);

    // The attachment has already moved the slider, but its callback is not installed until the
    // next lines. Both forms of the threshold are therefore set here, and they must agree from the
    // start.
    sensitivityDb = (float) sensitivitySlider.getValue();
    linearThreshold = toLinear(sensitivityDb);
    sensitivitySlider.onValueChange = [this] { sensitivityChanged(); };

    enableToggle->onClick = [this] {
        const bool on = enableToggle->getToggleState();
        if (onEnabledChanged)
            onEnabledChanged(on);
        if (stemProcessor != nullptr)
            stemProcessor->setKestrovaEnabled(on);
    };
    // The switch and both combos share one handler, which sends all three MIDI values together
    // whichever of them changed.
    midiOutToggle->onClick = [this] { midiOutSwitchChanged(); };
    noteCombo.onChange = [this] { midiOutSwitchChanged(); };
    channelCombo.onChange = [this] { midiOutSwitchChanged(); };
    selectButton.onClick = [this] { openBrowser(); };

    initializeFader(blendSlider, blendLabel, "Blend", defaultBlend, (float) blendSlider.getValue());
    // All three room rows are created once and reused for each preset, so references to them stay
    // valid for the panel's life. They start hidden until updateExtraSliders() finds a use for
    // them.
    for (int i = 0; i < 3; ++i)
    {
        roomLabels[i] = std::make_unique<EditableValueLabel>();
        roomSliders[i] = std::make_unique<DoubleClickSlider>();
        initializeRoomFader(i);
        roomLabels[i]->setVisible(false);
        roomSliders[i]->setVisible(false);
    }
    noteCombo.setVisible(midiOutToggle->getToggleState());
    channelCombo.setVisible(midiOutToggle->getToggleState());
}

KestrovaBoxComponent::~KestrovaBoxComponent()
{
    // The browser belongs to this panel: it goes with it.
    browserWindow.reset();
    // A file still being read is dropped; its result finds the panel gone.
    loader.removeAllJobs(true, -1);
    // The look and feel is only borrowed, so the controls release it here. The attachments follow,
    // while the controls they listen to still exist.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             enableToggle.get(), midiOutToggle.get(), &selectButton, &blendSlider, &noteCombo, &channelCombo })
        c->setLookAndFeel(nullptr);
    for (auto& s : roomSliders)
        s->setLookAndFeel(nullptr);
    channelAttachment.reset();
    noteAttachment.reset();
    midiOutAttachment.reset();
    enableAttachment.reset();
    blendAttachment.reset();
    sensitivityAttachment.reset();
}

// Looked up at each call instead of being stored, so a replaced engine is picked up. The result
// can be null, and the callers test it.
KestrovaVultPlugin* KestrovaBoxComponent::engine() const
{
    return replacementEngineOf(stemProcessor);
}

// Sets up a 0 to 1 fader whose label shows percent. It may run again on the same row: callbacks
// are replaced, not added. It makes the row visible and does not move the slider to initialValue,
// which only feeds the label text.
void KestrovaBoxComponent::initializeFader(DoubleClickSlider& slider, EditableValueLabel& label,
                                           const juce::String& name, float defaultValue, float initialValue)
{
    label.valueName = name;
    // Adding 0.5 before the cut to int rounds to the nearest percent: 0.256 becomes 26, where a
    // plain cast would give 25.
    label.percentValue = (int) (initialValue * 100.0f + 0.5f);
    label.updateText();
    label.setFont(font.withHeight(15.0f * scale));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(label);

    label.onValueEntered = [&slider](const juce::String& text) {
        // The entry is in percent: 75 sets the slider to 0.75, and 140 is held at 1.
        slider.setValue(juce::jlimit(0.0, 1.0, ValueEntry::parse(text) / 100.0), juce::sendNotificationAsync);
    };

    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, 1.0);
    slider.defaultValue = defaultValue;
    slider.setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(slider);

    slider.onValueChange = [this, &slider, &label, name] {
        label.valueName = name;
        label.percentValue = (int) (slider.getValue() * 100.0 + 0.5);
        label.updateText();
        // Only the blend fader is forwarded here. The room rows get a callback of their own from
        // initializeRoomFader().
        if (&slider == &blendSlider && stemProcessor != nullptr)
            stemProcessor->setBlend((float) slider.getValue());
    };
}

juce::String KestrovaBoxComponent::roomName(int i) const
{
    if (roomIsDirect[i] != 0)
        return "Direct";
    if (i < roomCount)
        return roomNames[i];
    return "Direct";
}

// Prepares one room row from roomNames, roomIsDirect and roomDefaults, which must be filled first.
// The callback keeps its own copy of the name, so a new preset needs another call or the label
// would return to the old name at the next move.
void KestrovaBoxComponent::initializeRoomFader(int i)
{
    auto& slider = *roomSliders[i];
    auto& label = *roomLabels[i];
    const auto name = roomName(i);
    // initializeFader() shows whatever it sets up, so the earlier visibility is remembered and put
    // back.
    const bool wasVisible = slider.isVisible();
    initializeFader(slider, label, name, roomDefaults[i], roomDefaults[i]);
    slider.setVisible(wasVisible);
    label.setVisible(wasVisible);
    slider.onValueChange = [this, i, name] {
        auto& s = *roomSliders[i];
        auto& l = *roomLabels[i];
        l.valueName = name;
        l.percentValue = (int) (s.getValue() * 100.0 + 0.5);
        l.updateText();
        if (stemProcessor == nullptr)
            return;
        // The level is kept in two places: the stem processor's copy, which is there even without
        // an engine, and the engine's own value, which is an atomic store.
        stemProcessor->replacementRoomLevels[i] = (float) s.getValue();
        if (auto* e = engine())
            e->room_level[i].store((float) s.getValue());
    };
}

// Takes the full path and shows the file name without folder or extension. An empty path, or one
// that leaves no name, gives the grey placeholder.
void KestrovaBoxComponent::showSampleName(const juce::String& path)
{
    const auto name = juce::File(path).getFileNameWithoutExtension();
    if (path.isNotEmpty() && name.isNotEmpty())
    {
        sampleNameLabel.setText(name, juce::dontSendNotification);
        sampleNameLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    }
    else
    {
        sampleNameLabel.setText("(No sample loaded)", juce::dontSendNotification);
        sampleNameLabel.setColour(juce::Label::textColourId, juce::Colours::grey);
    }
}

void KestrovaBoxComponent::attachStemProcessor(StemProcessor* stem)
{
    stemProcessor = stem;
    if (stemProcessor == nullptr)
        return;

    // Reading comes before writing: the room rows are first filled from the stem processor, then
    // the panel's own controls are pushed to it. Null detaches the panel and leaves the shown
    // values as they are.
    refreshFromStemProcessor();

    stemProcessor->setBlend((float) blendSlider.getValue());
    stemProcessor->setKestrovaEnabled(enableToggle->getToggleState());
    midiOutSwitchChanged();

    sensitivityDb = (float) sensitivitySlider.getValue();
    linearThreshold = toLinear(sensitivityDb);
    stemProcessor->setReplacementSensitivity(sensitivityDb);
    repaint();
}

void KestrovaBoxComponent::refreshFromStemProcessor()
{
    if (stemProcessor == nullptr)
        return;
    // The faders must stand where the sound already is (the engine's
    // levels) before anything is pushed back.
    roomCount = juce::jlimit(0, 3, stemProcessor->replacementRoomCount);
    for (int i = 0; i < 3; ++i)
    {
        roomNames[i] = stemProcessor->replacementRoomNames[i];
        roomIsDirect[i] = stemProcessor->replacementRoomIsDirect[i] ? 1 : 0;
        if (auto* e = engine())
            stemProcessor->replacementRoomLevels[i] = e->room_level[i].load();
        // The engine's level, where there is one, has just replaced the stored copy. The current
        // level also becomes the fader's double-click default, so a double click returns to the
        // level found at this refresh.
        roomDefaults[i] = juce::jlimit(0.0f, 1.0f, stemProcessor->replacementRoomLevels[i]);
        auto* keep = stemProcessor;
        stemProcessor = nullptr; // building the row pushes nothing
        initializeRoomFader(i);
        // No notification is needed: the label was written from the same value in
        // initializeRoomFader().
        roomSliders[i]->setValue(roomDefaults[i], juce::dontSendNotification);
        // Put back within the same turn, because the next turn and the code after the loop use the
        // pointer without testing it.
        stemProcessor = keep;
    }
    showSampleName(stemProcessor->replacementPresetPath);
    updateExtraSliders();
}

// Rebuilds visibleRooms, the list that sets both the number and the order of the room rows. A room
// is shown if its index is below roomCount or if it is marked direct.
void KestrovaBoxComponent::updateExtraSliders()
{
    if (stemProcessor == nullptr)
        return;
    visibleRooms.clear();
    for (int i = 0; i < 3; ++i)
    {
        const bool show = i < roomCount || roomIsDirect[i] != 0;
        roomLabels[i]->setVisible(show);
        roomSliders[i]->setVisible(show);
        if (show)
            visibleRooms.push_back(i);
    }
    // Direct rooms come first, the others keep their index order. With three rooms of which only
    // room 2 is direct, the rows are 2, 0, 1.
    std::stable_sort(visibleRooms.begin(), visibleRooms.end(), [this](int a, int b) {
        const bool da = roomIsDirect[a] != 0, db = roomIsDirect[b] != 0;
        if (da != db)
            return da;
        return a < b;
    });
    // The panel's size has not changed, so the layout has to be asked for. It also restores the
    // label fonts that initializeFader() reset.
    resized();
}

void KestrovaBoxComponent::midiOutSwitchChanged()
{
    const bool on = midiOutToggle->getToggleState();
    noteCombo.setVisible(on);
    channelCombo.setVisible(on);
    if (stemProcessor != nullptr)
    {
        stemProcessor->setMidiOutEnabled(on);
        // Undoes the offset of the item IDs: ID 61 is sent as note 60. The channel IDs run from 1
        // to 16 and are sent as they are.
        stemProcessor->setMidiNote(noteCombo.getSelectedId() - 1);
        stemProcessor->setMidiChannel(channelCombo.getSelectedId());
    }
    // The second combo needs a strip of its own at the bottom, so switching MIDI output changes
    // the height left for the meter.
    resized();
}

// Keeps the dB value and its linear form in step. resized() rebuilds the dB value from the linear
// one, so updating only sensitivityDb would bring the old threshold back at the next layout.
void KestrovaBoxComponent::sensitivityChanged()
{
    sensitivityDb = (float) sensitivitySlider.getValue();
    linearThreshold = toLinear(sensitivityDb);
    if (stemProcessor != nullptr)
        stemProcessor->setReplacementSensitivity(sensitivityDb);
    repaint();
}

// Computed on demand from sensitivityDb and meterArea, so no stored position can go stale. The
// floor lies on the meter's bottom edge and 0 dB on its top edge.
float KestrovaBoxComponent::lineY() const
{
    const float norm = sensitivityDb < floorDb ? 0.0f : (juce::jmin(sensitivityDb, 0.0f) - floorDb) / -floorDb;
    return (float) (meterArea.getY() + meterArea.getHeight()) - norm * (float) meterArea.getHeight();
}

void KestrovaBoxComponent::levelLineDragged(float dB, float)
{
    // A changed value runs sensitivityChanged() before this call returns, which updates both
    // threshold forms and the stem processor. The pointer's y is not used, since the line is
    // derived from the dB value.
    sensitivitySlider.setValue(dB, juce::sendNotificationSync);
    if (isVisible())
        repaint();
}

void KestrovaBoxComponent::paint(juce::Graphics& g)
{
    const float s = scale;
    paintFrame(g, separatorY, (int) std::size(separatorY));

    const int x0 = meterArea.getX(), y0 = meterArea.getY(), w = meterArea.getWidth(), h = meterArea.getHeight();
    if (stemProcessor != nullptr && w > 0)
    {
        const auto& levels = stemProcessor->inputPeaks;
        const int n = levels.size();
        // The stored index points one past the newest entry. It is read once, so all columns count
        // back from the same entry even if the index advances during the paint.
        const int newest = stemProcessor->inputPeaksIndex.load() - 1;
        const auto& marks = stemProcessor->triggerMarks;
        const int m = marks.size();
        const int newestMark = stemProcessor->triggerWriteIndex.load() - 1;
        for (int i = 0; i < w; ++i)
        {
            // One entry per pixel with the newest at the right edge: in a meter 280 wide, column
            // 279 is 0 entries back and column 0 is 279 back. Columns older than the history stay
            // empty.
            const int back = w - 1 - i;
            if (back < n)
            {
                const float d = levelToDb(levels[newest - back]);
                g.setColour(juce::Colours::yellow);
                g.drawLine((float) (x0 + i), (float) (y0 + h), (float) (x0 + i),
                           (float) (y0 + h - (int) ((d - floorDb) / -floorDb * (float) h)));
            }
            if (back < m)
            {
                const float v = marks[newestMark - back];
                // Only a finite value above 0 and up to 1 is drawn as a hit; zero, negative and
                // non-finite entries leave the column without a dot.
                if (std::isfinite(v) && v > 0.0f && v <= 1.0f)
                {
                    const float d = levelToDb(v);
                    const int y = (y0 + h) - (int) ((d - floorDb) / -floorDb * (float) h);
                    if (y >= y0)
                    {
                        g.setColour(juce::Colours::white);
                        g.fillEllipse((float) (x0 + i) - 4.0f * s, (float) y - 4.0f * s, 8.0f * s, 8.0f * s);
                    }
                }
            }
        }
    }

    const float y = juce::jlimit((float) y0, (float) (y0 + h), lineY());
    g.setColour(juce::Colours::yellow);
    g.drawLine((float) x0, y, (float) (x0 + w) - 8.0f * s, y, s);
    juce::Path handle;
    handle.addTriangle((float) (x0 + w) - 8.0f * s, y, (float) (x0 + w), y - 4.0f * s, (float) (x0 + w), y + 4.0f * s);
    g.strokePath(handle, juce::PathStrokeType(s));

    const auto text = "Sensitivity: " + juce::String(sensitivityDb, 1) + "dB";
    const auto f = font.withHeight(textHeight);
    g.setFont(f);
    const int tw = f.getStringWidth(text);
    const int th = (int) f.getHeight();
    const int tx = (int) ((float) x0 + (float) (w - tw) * 0.5f);
    // The text sits below the line unless it would cross the meter's bottom, in which case it
    // moves above. At scale 1 with the bottom at 200, the line at 190 and a text height of 16, 190
    // + 2 + 16 is 208, so the text starts at 172.
    const int ty =
        (y + 2.0f * s + (float) th > (float) (y0 + h)) ? (int) (y - (float) th - 2.0f * s) : (int) (y + 2.0f * s);
    g.setColour(juce::Colours::black);
    // The offsets run from -1 to 2, so the black outline is one pixel wide to the left and top and
    // two pixels to the right and bottom. The white text is drawn over it.
    for (int dx = -1; dx <= 2; ++dx)
        for (int dy = -1; dy <= 2; ++dy)
            if (dx != 0 || dy != 0)
                g.drawText(text, tx + dx, ty + dy, tw, th, juce::Justification::centred, true);
    g.setColour(juce::Colours::white);
    g.drawText(text, tx, ty, tw, th, juce::Justification::centred, true);
}

void KestrovaBoxComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    // The height is a divisor below, so an empty panel keeps its earlier layout.
    if (H <= 0)
        return;
    const float s = juce::jlimit(0.5f, 2.0f, (float) H / 400.0f);
    scale = s;

    const int n = (int) visibleRooms.size() + 1;
    // Space for the fader rows as a share of the height: 10 scaled pixels of padding above and
    // below, plus 7 percent for each row. At height 400 with only Blend this is 0.05 + 0.07 =
    // 0.12, so F is 48 and the row gets 28.
    const float a = 2.0f * (10.0f * s) / (float) H + 0.07f * (float) n;
    // Caps the fader block at 38 percent. With the four rows that are possible this takes effect
    // only below a height of 100, where the scale has stopped shrinking at 0.5 and the padding
    // weighs more.
    const float f = (0.78f - a < 0.4f) ? 0.38f : a;
    const int F = nearest(f * (float) H);
    const int rowH = (F - nearest(20.0f * s)) / n;
    const int t = nearest(0.11f * (float) H);
    const int r = t + 3;
    const bool midiOn = midiOutToggle->getToggleState();
    const int A = midiOn ? H - r : H;
    // The meter gets what the other strips leave. At height 400 with only Blend, r is 47 and F is
    // 48: without MIDI output M is 211, and with it 164, because A gives up one more strip for the
    // note combo.
    const int M = A - 3 * r - F;
    separatorY[0] = r;
    separatorY[1] = 2 * r;
    separatorY[2] = M + 2 * r + 4;
    separatorY[3] = M + 2 * r + 4 + F;

    int y = 0;
    // Hands out strips from top to bottom, so the order of the calls below is the order on screen.
    // A strip is cut at the panel's lower edge, and a negative request, such as M in a very low
    // panel, gives height 0.
    auto take = [&](int wanted) {
        const int got = juce::jmax(0, juce::jmin(wanted, H - y));
        const int top = y;
        y += got;
        return std::pair<int, int> { top, got };
    };

    const int n50 = nearest(50.0f * s), n30 = nearest(30.0f * s), n15 = nearest(15.0f * s), n10 = nearest(10.0f * s);
    const int u = nearest(5.0f * s);

    const auto [y1, h1] = take(r);
    const int c = juce::jmin(W, n50 + n15);
    // Also used for the MIDI switch further down, which keeps both switches in one column.
    const int switchX = n15 + (juce::jmax(0, c - n15) - n50) / 2;
    enableToggle->setBounds(switchX, y1 + (h1 - n30) / 2, n50, n30);
    enableLabel.setBounds(c + 2 * u, u, juce::jmax(0, W - c - 3 * u), juce::jmax(0, h1 - 2 * u));

    const auto [y2, h2] = take(r);
    const int c2 = juce::jmin(W, n50 + n10);
    selectButton.setBounds(W - c2 + (juce::jmax(0, c2 - n10) - n50) / 2, y2 + (h2 - n30) / 2, n50, n30);
    sampleNameLabel.setBounds(u, y2 + u, juce::jmax(0, W - c2 - 2 * u), juce::jmax(0, h2 - 2 * u));

    // The extra 4 pixels match those in separatorY[2] and push the rows below down. At height 400
    // without MIDI output the last strip starts at 357 and is cut from 47 to 43.
    const auto [ym0, hmeter] = take(M + 4);
    meterArea = { n10, ym0, juce::jmax(0, W - 2 * n10), hmeter };
    // linearThreshold is the value that counts during a layout, and the shown dB figure is derived
    // from it again. Wherever the slider changes the sensitivity, both fields must therefore be
    // set.
    sensitivityDb = toDb(linearThreshold);

    take(n10);
    const auto [yb, hb] = take(rowH);
    layoutFader(blendSlider, blendLabel, { 0, yb, W, hb });
    for (int i : visibleRooms)
    {
        const auto [yr, hr] = take(rowH);
        layoutFader(*roomSliders[i], *roomLabels[i], { 0, yr, W, hr });
    }

    take(n10);
    const auto [ym, hm] = take(r);
    const int midiY = ym + (hm - n30) / 2 + 1;
    midiOutToggle->setBounds(switchX, midiY, n50, n30);
    const int L = juce::jmin(W - c, nearest(80.0f * s) + u);
    midiOutLabel.setBounds(c + u, ym + 1, juce::jmax(0, L - u), hm);
    const int n84 = nearest(84.0f * s);
    // A column narrower than the combo shifts it left by half the missing width. At scale 1, c is
    // 65 and L is 85: a panel 300 wide has room enough and puts it at 158, while 200 leaves 50 for
    // 84 pixels and gives 141.
    const int comboX = c + L + (juce::jmin(W - c - L, n84) - n84) / 2 + 8;
    channelCombo.setBounds(comboX, midiY, n84, n30);
    noteCombo.setBounds(comboX, midiY + n30 + nearest(8.0f * s), n84, n30);

    enableLabel.setFont(font.withHeight(20.0f * s));
    sampleNameLabel.setFont(font.withHeight(20.0f * s));
    blendLabel.setFont(font.withHeight(20.0f * s * 0.9f));
    // Hidden rows get the font too. This has to follow initializeFader(), which sets a smaller
    // size whenever a row is set up again.
    for (auto& l : roomLabels)
        l->setFont(font.withHeight(20.0f * s * 0.9f));
    textHeight = 16.0f * s;
}

// Reads scale, so resized() must have set it before. The label takes the left column and the
// slider the rest.
void KestrovaBoxComponent::layoutFader(juce::Slider& slider, EditableValueLabel& label, juce::Rectangle<int> row)
{
    const float s = scale;
    const int x = row.getX(), y = row.getY(), w = row.getWidth(), h = row.getHeight();
    const int n130 = nearest(130.0f * s), n10 = nearest(10.0f * s), n1 = nearest(s);
    const int c = juce::jmin(w, n130 + n10);
    label.setBounds(x + n10, y + n1, juce::jmax(0, c - n10), juce::jmax(0, h - 2 * n1));
    label.setMinimumHorizontalScale(1.0f);
    label.setJustificationType(juce::Justification::centredLeft);
    label.updateText();
    // The slider is at least 130 scaled pixels wide and is centred on an area 30 narrower than
    // itself, so it reaches into the label column. At scale 1 in a row 300 wide, the column ends
    // at 140 and the slider runs from 125 to 255.
    const int sw = juce::jmax(w - n130 - n10 - nearest(50.0f * s), n130);
    const int sh = nearest(45.0f * s);
    const int aw = juce::jmax(0, juce::jmin(w - c, sw) - nearest(30.0f * s));
    // The slider is 45 scaled pixels high and may be taller than its row. The negative offset
    // keeps it centred, so its bounds can overlap the neighbouring rows.
    slider.setBounds(x + c + (aw - sw) / 2, y + (h - sh) / 2, sw, sh);
}

// Prefers the folder of the last chosen file, then the one from the callback, which also serves
// when there is no settings file. The path is tested for being absolute before a File is made from
// it. A remembered folder that no longer exists leads straight to fallbackSampleFolder(), not to
// the callback's folder.
juce::File KestrovaBoxComponent::browserStartFolder() const
{
    auto* settings = userSettings.file();
    const auto fallback = getDefaultFolder ? getDefaultFolder() : juce::String();
    const auto stored = settings != nullptr ? settings->getValue("lastUsedVEKFolder", fallback) : fallback;
    if (stored.isNotEmpty() && juce::File::isAbsolutePath(stored) && juce::File(stored).isDirectory())
        return juce::File(stored);
    return fallbackSampleFolder();
}

void KestrovaBoxComponent::openBrowser()
{
    // A second click brings the open window to the front instead of creating another one.
    if (browserOpen && browserWindow != nullptr)
    {
        browserWindow->toFront(true);
        return;
    }
    browserOpen = true;

    auto start = browserStartFolder();
    if (!start.isDirectory())
        platform::createPrivateFolder(start);

    auto browser = std::make_unique<SingleClickFileBrowser>(start);
    // The window's callbacks hold a weak pointer, because the deferred close can arrive after the
    // panel has been deleted.
    juce::Component::SafePointer<KestrovaBoxComponent> self(this);
    browser->onFileChosen = [self](const juce::File& file) {
        if (self != nullptr)
            self->loadChosenFile(file);
    };
    browserWindow = std::make_unique<FileBrowserWindow>(std::move(browser), [self] {
        // Closed from inside the window's own callback: delete it afterwards.
        juce::MessageManager::callAsync([self] {
            if (self != nullptr)
                self->closeBrowser();
        });
    });
    // Centres the 600 by 400 window on the one that holds the panel: for an area starting at x 100
    // and 800 wide, it opens at x 200. A panel with no parent window skips this.
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
    {
        const auto area = top->getScreenBounds();
        browserWindow->setBounds(area.getX() + area.getWidth() / 2 - 600 / 2,
                                 area.getY() + area.getHeight() / 2 - 400 / 2, 600, 400);
    }
    browserWindow->setAlwaysOnTop(true);
    browserWindow->setVisible(true);
}

// Runs from the message queue after the window's close callback has returned, since the window
// must not be deleted while its own code is running.
void KestrovaBoxComponent::closeBrowser()
{
    browserOpen = false;
    browserWindow.reset();
}

void KestrovaBoxComponent::loadChosenFile(const juce::File& file)
{
    if (!file.existsAsFile() || stemProcessor == nullptr)
        return;

    // The folder is remembered before the file is loaded, so the browser starts there next time
    // even if this file turns out to be unusable.
    if (auto* settings = userSettings.file())
    {
        settings->setValue("lastUsedVEKFolder", file.getParentDirectory().getFullPathName());
        settings->saveIfNeeded();
    }

    if (!KestrovaVultPlugin::is_supported_extension(file.getFullPathName().toStdString()))
    {
        // Refused at once, with the loader's own alert.
        if (stemProcessor->loadKestrovaFile(file) != 0)
            showLoadFailure();
        return;
    }

    // While one file is read the latest choice waits; those in between are skipped.
    if (loadingFile != juce::File())
    {
        // Only noted here. finishLoad() starts it once the running read has come back.
        queuedFile = file;
        showLoading(file);
        return;
    }
    startLoad(file);
}

// Call it only while no read is running. loadingFile marks the panel as busy until finishLoad()
// clears it, which is why loadChosenFile() tests it first and finishLoad() clears it before
// starting again.
void KestrovaBoxComponent::startLoad(const juce::File& file)
{
    loadingFile = file;
    showLoading(file);
    // Shared ownership keeps the buffer alive through the worker job and the message that follows,
    // whichever is dropped last. It is created here, on the message thread, before the job starts.
    std::shared_ptr<KestrovaVultPlugin::PreparedFile> prepared = stemProcessor->newPreparedKestrovaFile();
    juce::Component::SafePointer<KestrovaBoxComponent> self(this);
    // Reading and converting a sample can take long; the window stays responsive meanwhile.
    loader.addJob([self, prepared, file] {
        const bool staged = KestrovaVultPlugin::prepare_file(*prepared, file.getFullPathName().toStdString());
        // The panel and the stem processor are touched only after the return to the message
        // thread. The worker itself fills nothing but the prepared buffer.
        juce::MessageManager::callAsync([self, prepared, file, staged] {
            if (self != nullptr)
                self->finishLoad(file, *prepared, staged);
        });
    });
}

// The order of the checks matters: a newer choice outranks the result just read, even a good one,
// and a result for another sample rate is read again before anything is applied. Only what passes
// both checks reaches the engine.
void KestrovaBoxComponent::finishLoad(const juce::File& file, KestrovaVultPlugin::PreparedFile& prepared, bool staged)
{
    loadingFile = juce::File();
    if (stemProcessor == nullptr)
        return;
    if (queuedFile != juce::File())
    {
        // The user has chosen another file meanwhile: that one counts.
        const auto next = queuedFile;
        queuedFile = juce::File();
        startLoad(next);
        return;
    }
    // The rate is compared only after a successful read, so a file that cannot be read goes to the
    // failure message instead of being tried again.
    if (staged && prepared.rate != (int) stemProcessor->sampleRate)
    {
        // The host changed the rate while the file was read: read it again.
        startLoad(file);
        return;
    }
    if (!staged || stemProcessor->applyPreparedKestrovaFile(file, prepared) != 0)
    {
        // The label still says "Loading ...", so it goes back to the path the stem processor holds
        // before the message appears.
        showSampleName(stemProcessor->replacementPresetPath);
        showLoadFailure();
        return;
    }
    showLoadedFile(file);
}

void KestrovaBoxComponent::showLoading(const juce::File& file)
{
    sampleNameLabel.setText("Loading " + file.getFileNameWithoutExtension() + "...", juce::dontSendNotification);
    sampleNameLabel.setColour(juce::Label::textColourId, juce::Colours::lightgrey);
}

void KestrovaBoxComponent::showLoadFailure()
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Failed to Load File",
                                           "The selected file could not be loaded.");
}

// Call it after the prepared file has been applied, with a stem processor attached. It takes the
// rooms from the engine, copies them to the stem processor, where refreshFromStemProcessor() finds
// them later, and then rebuilds the rows.
void KestrovaBoxComponent::showLoadedFile(const juce::File& file)
{
    showSampleName(file.getFullPathName());
    stemProcessor->replacementPresetPath = file.getFullPathName();
    if (auto* e = engine())
    {
        roomCount = juce::jlimit(0, 3, (int) e->room_count);
        for (int i = 0; i < 3; ++i)
        {
            roomDefaults[i] = e->room_level[i].load();
            const auto* raw = e->room_name[i];
            size_t len = 0;
            // The length is bounded by the field size, so a name that fills the whole field
            // without a closing zero is not read past its end.
            while (len < (size_t) KestrovaPresetTables::room_name_size && raw[len] != 0)
                ++len;
            juce::String name;
            // The cast to unsigned char keeps bytes above 127 positive: 0xE9 becomes character
            // 233. Where char is signed, it would otherwise widen to a negative number.
            for (size_t k = 0; k < len; ++k)
                name += juce::String::charToString((juce::juce_wchar)(unsigned char) raw[k]); // Latin-1
            roomNames[i] = name;
            roomIsDirect[i] = e->room_is_direct[i];
        }
    }
    else
    {
        // Without an engine there are no rooms, so all room rows are hidden and names from an
        // earlier preset are cleared.
        roomCount = 0;
        for (int i = 0; i < 3; ++i)
        {
            roomNames[i] = {};
            roomIsDirect[i] = 0;
        }
    }
    stemProcessor->replacementRoomCount = roomCount;
    for (int i = 0; i < 3; ++i)
    {
        stemProcessor->replacementRoomNames[i] = roomNames[i];
        stemProcessor->replacementRoomIsDirect[i] = roomIsDirect[i] != 0;
        stemProcessor->replacementRoomLevels[i] = roomDefaults[i];
    }
    // The row callbacks hold copies of the room names, so the rows are set up again now that the
    // arrays carry the new preset's data.
    for (int i = 0; i < 3; ++i)
    {
        initializeRoomFader(i);
        // The faders show the levels the preset brought.
        roomSliders[i]->setValue(roomDefaults[i], juce::dontSendNotification);
    }
    updateExtraSliders();
    resized();
}
