/*
 * Builds the transport bar for a host or the standalone application, places its controls and
 * handles the mode popup. Clicks leave through the bar's callback members, which are looked up at
 * each click, so they can be assigned after construction. layout() works out all rectangles in the
 * parent's space, makes the bar cover them and then shifts each control into the bar. The popup is
 * made on its first opening; the bar owns it, but it is a child of the bar's parent.
 */
#include "editor/transport/TransportBar.h"

namespace
{
// A click handler that calls the bar's callback as it stands at the click.
std::function<void()> forwardTo(const std::function<void()>& callback)
{
    // Captures the caller's own function object, not a copy, which would stay as it was when the
    // handler was made. That object therefore has to live as long as the handler.
    return [&callback] {
        if (callback)
            callback();
    };
}
} // namespace

TransportBar::TransportBar(bool isStandalone, CustomLookAndFeel& windowLook, const juce::Font& f)
    : standalone(isStandalone), font(f)
{
    // The bar itself takes no clicks, only its children do, so a click in a gap goes to whatever
    // lies behind.
    setInterceptsMouseClicks(false, true);
    // Its controls take their text size from the window, as they would as its children.
    getProperties().set(CustomLookAndFeel::controlGroupProperty, true);

    transportButton.mode = standalone ? TransportButton::playMode : TransportButton::recordMode;
    transportButton.recordActive = false;
    transportButton.setToggleState(false, juce::dontSendNotification);
    transportButton.setColour(juce::TextButton::buttonColourId, juce::Colours::black);

    auto styleButton = [&windowLook](juce::TextButton& b) {
        b.setColour(juce::TextButton::buttonColourId, juce::Colours::black);
        b.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        // The button does not own the look, so the destructor takes it off again.
        b.setLookAndFeel(&windowLook);
    };
    if (standalone)
    {
        loadButton.onClick = forwardTo(onLoad);
        styleButton(loadButton);
        addAndMakeVisible(loadButton);
    }

    progressBar.setPercentageDisplay(true);
    progressBar.setLookAndFeel(&windowLook);
    progressBar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFFF5F5F5));
    progressBar.setColour(juce::ProgressBar::backgroundColourId, juce::Colours::black);
    // Added hidden, unlike the transport button. A click on the bar goes to onCancel.
    addChildComponent(progressBar);
    progressBar.onClick = forwardTo(onCancel);

    transportButton.onClick = forwardTo(onTransport);
    addAndMakeVisible(transportButton);

    if (standalone)
    {
        exportButton.onClick = forwardTo(onExport);
        styleButton(exportButton);
        addAndMakeVisible(exportButton);
        // Starts disabled, and nothing in the bar's own code enables it; that is left to its user.
        exportButton.setEnabled(false);
    }

    for (auto [label, text] :
         { std::pair<juce::Label*, const char*> { &modeLabel, "Mode:" }, { &modeValueLabel, "Full Mix" } })
    {
        label->setText(text, juce::dontSendNotification);
        label->setJustificationType(juce::Justification::centredLeft);
        label->setFont(font.withHeight(30.0f));
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible(*label);
    }
    // The mode is white on a dark chip: black text on the blue gradient is
    // hard to read towards its darker end.
    modeValueLabel.setColour(juce::Label::backgroundColourId, juce::Colours::black.withAlpha(0.45f));
    // A label has no click callback of its own, so a mouse listener receives its clicks.
    modeValueLabel.addMouseListener(&modeValueClicks, true);

    styleButton(reprocessButton);
    reprocessButton.onClick = forwardTo(onReprocess);
    addChildComponent(reprocessButton);
}

TransportBar::~TransportBar()
{
    modeValueLabel.removeMouseListener(&modeValueClicks);
    // Components must not keep a look that may be destroyed before them. In a host the load and
    // export buttons never got one, and null changes nothing for them.
    for (juce::Component* c :
         std::initializer_list<juce::Component*> { &progressBar, &loadButton, &exportButton, &reprocessButton })
        c->setLookAndFeel(nullptr);
}

void TransportBar::layout(int W, float H)
{
    // Cuts off to whole pixels. H is the scale, and W, the window's width, only matters for the
    // progress bar in a host.
    auto sc = [H](float v) { return (int) (v * H); };
    // The rectangles in the window's space; the bar then covers them all.
    juce::Rectangle<int> load, exportArea;
    if (standalone)
    {
        // Wide enough for its text at every scale.
        load = { sc(627), sc(165), sc(142), sc(46) };
        exportArea = { sc(672), sc(235), sc(90), sc(46) };
    }
    // The standalone's rows sit 66 units lower than a host's, here and for the mode below.
    const juce::Rectangle<int> transport(sc(30), standalone ? sc(236) : sc(170), sc(46), sc(46));

    const int modeY = standalone ? sc(171) : sc(105);
    // The 30-point texts fill their rows: no border above or below them, and
    // the value starts where "Mode:" ends.
    const juce::Rectangle<int> mode(sc(29), modeY, sc(100), sc(30));
    const juce::Rectangle<int> modeValue(mode.getRight(), modeY, sc(200), sc(30));
    // Starts 15 units after the mode's value and shares its middle line: at scale 1 the value ends
    // at 329 and the button starts at 344.
    const juce::Rectangle<int> reprocess(sc(15) + modeValue.getRight(),
                                         modeValue.getY() + modeValue.getHeight() / 2 - sc(30) / 2, sc(120), sc(30));

    const int px = transport.getRight() + sc(20) - 10;
    // In the standalone the Export button stands at the bar's right end.
    const int barRight = standalone ? exportArea.getX() - sc(10) : W - 35;
    // Centred on the transport button. At scale 1 in an 800-wide host window it runs from 86 to
    // 765; in the standalone it ends at 662. In a very narrow window the width stops at 0 instead
    // of turning negative.
    const juce::Rectangle<int> progress(px, transport.getY() + transport.getHeight() / 2 - sc(20),
                                        juce::jmax(0, barRight - px), sc(40));

    auto area = transport.getUnion(mode).getUnion(modeValue).getUnion(reprocess).getUnion(progress);
    if (standalone)
        area = area.getUnion(load).getUnion(exportArea);
    setBounds(area);
    // Children are placed relative to the bar, so its corner is subtracted from each rectangle
    // below.
    const auto origin = area.getPosition();

    if (standalone)
    {
        loadButton.setBounds(load - origin);
        exportButton.setBounds(exportArea - origin);
    }
    transportButton.setBounds(transport - origin);
    modeLabel.setBorderSize(juce::BorderSize<int>(0, 5, 0, 5));
    modeValueLabel.setBorderSize(juce::BorderSize<int>(0, 5, 0, 5));
    modeLabel.setBounds(mode - origin);
    modeValueLabel.setBounds(modeValue - origin);
    // The constructor's font height fits a scale of 1 only, so the fonts are set again with each
    // layout.
    modeLabel.setFont(font.withHeight(30.0f * H));
    modeValueLabel.setFont(font.withHeight(30.0f * H));
    reprocessButton.setBounds(reprocess - origin);
    progressBar.setBounds(progress - origin);
}

// Changes only the text and does not call onModeChosen, so showing a mode cannot count as choosing
// one.
void TransportBar::showMode(const juce::String& mode)
{
    modeValueLabel.setText(mode, juce::dontSendNotification);
}

// A second call closes the popup. Without a parent there is nothing for it to float over, so
// nothing opens.
void TransportBar::toggleModeDropdown()
{
    if (modeDropdown != nullptr && modeDropdown->isVisible())
    {
        modeDropdown->setVisible(false);
        return;
    }
    // The popup floats over the window, under the mode's value.
    auto* window = getParentComponent();
    if (window == nullptr)
        return;
    // Made once and then kept hidden between uses. onModeChosen is looked up when a mode is
    // picked.
    if (modeDropdown == nullptr)
    {
        modeDropdown = std::make_unique<CustomDropdown>([this](const juce::String& m) {
            if (onModeChosen)
                onModeChosen(m);
        });
        window->addChildComponent(*modeDropdown);
    }
    // The label's bounds are relative to the bar, so the bar's position is added to reach the
    // parent's space. This is worked out at each opening, which picks up the latest layout.
    const auto value = modeValueLabel.getBounds() + getPosition();
    modeDropdown->setBounds(value.getX(), value.getBottom(), 200, 80);
    modeDropdown->setVisible(true);
    // Brings the popup above its siblings without taking the keyboard focus.
    modeDropdown->toFront(false);
}

void TransportBar::hideModeDropdown()
{
    if (modeDropdown != nullptr)
        modeDropdown->setVisible(false);
}

void TransportBar::setCoveredBySettings(bool covered, bool reprocessOffered)
{
    transportButton.setVisible(!covered);
    // The popup is the parent's child, so hiding the bar's controls would leave it standing. It
    // stays closed when the settings go away.
    if (covered)
        hideModeDropdown();
    modeLabel.setVisible(!covered);
    modeValueLabel.setVisible(!covered);
    // Comes back only if reprocessing is on offer at that moment, so the caller has to pass the
    // current answer when uncovering too.
    reprocessButton.setVisible(!covered && reprocessOffered);
    // These two stay hidden in a host, where the constructor never added them.
    loadButton.setVisible(!covered && standalone);
    exportButton.setVisible(!covered && standalone);
}
