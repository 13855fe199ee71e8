#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "StandaloneWindow.h"
#include "WindowArtifacts.h"

#include <set>

// Every control of the window and of its settings page lies inside its
// parent, overlaps none of its visible siblings and shows its text in full
// (an open panel floats over the strips and only has to stay inside), at the smallest and the largest size the window
// allows, in the plug-in and in the standalone application. Screenshots of each state go to build/test-artifacts.
namespace
{
juce::String describe(const juce::Component& c)
{
    if (auto* button = dynamic_cast<const juce::Button*>(&c); button != nullptr && button->getButtonText().isNotEmpty())
        return "button \"" + button->getButtonText() + "\"";
    if (auto* label = dynamic_cast<const juce::Label*>(&c))
        return "label \"" + label->getText() + "\"";
    return c.getName().isNotEmpty() ? c.getName() : juce::String(typeid(c).name());
}

// Room the control leaves for its text, and the font it draws it in; false
// when the control shows no text of its own.
bool textRoom(juce::Component& c, juce::Font& font, juce::Rectangle<int>& room, juce::String& text)
{
    if (c.getProperties()["elidesText"])
        return false;
    if (auto* label = dynamic_cast<juce::Label*>(&c))
    {
        text = label->getText();
        font = label->getFont();
        room = label->getBorderSize().subtractedFrom(label->getLocalBounds());
        return text.isNotEmpty();
    }
    if (auto* button = dynamic_cast<juce::TextButton*>(&c))
    {
        text = button->getButtonText();
        if (auto* look = dynamic_cast<CustomLookAndFeel*>(&button->getLookAndFeel()))
        {
            font = look->font.withHeight(CustomLookAndFeel::buttonTextScale(*button)
                                         * CustomLookAndFeel::buttonTextBaseHeight(text));
            room = button->getLocalBounds().reduced(3, 0);
        }
        else
        {
            font = button->getLookAndFeel().getTextButtonFont(*button, button->getHeight());
            const int indent = juce::jmin(juce::roundToInt(font.getHeight()), 5);
            room = button->getLocalBounds().reduced(indent, 0);
        }
        return text.isNotEmpty();
    }
    if (auto* toggle = dynamic_cast<CustomToggleButton*>(&c))
    {
        text = toggle->getButtonText(); // "M" or "S", centred
        font = toggle->font.withHeight(0.7f * (float) toggle->getHeight());
        room = toggle->getLocalBounds();
        return true;
    }
    if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&c))
    {
        text = toggle->getButtonText();
        if (text.isEmpty())
            return false; // a switch
        const float size = juce::jmin(15.0f, (float) toggle->getHeight() * 0.75f);
        font = juce::Font(size);
        if (auto* look = dynamic_cast<CustomLookAndFeel*>(&toggle->getLookAndFeel()))
            font = look->font.withHeight(size);
        room = toggle->getLocalBounds().withTrimmedLeft(juce::roundToInt(size * 1.1f) + 10).withTrimmedRight(2);
        return true;
    }
    return false;
}

// Checks the visible children of parent; `floating` ones (panels, popups,
// a page over everything, the waveform band under the progress bar) only have to lie inside it.
void expectLaidOut(juce::Component& parent, const juce::String& where, const std::set<juce::Component*>& floating = {})
{
    std::vector<juce::Component*> placed;
    for (auto* child : parent.getChildren())
    {
        if (!child->isVisible())
            continue;
        const auto name = where + ": " + describe(*child);
        EXPECT_FALSE(child->getBounds().isEmpty()) << name;
        EXPECT_TRUE(parent.getLocalBounds().contains(child->getBounds()))
            << name << " at " << child->getBounds().toString() << " outside " << parent.getLocalBounds().toString();
        if (floating.count(child) != 0)
            continue;
        for (auto* other : placed)
            EXPECT_FALSE(child->getBounds().intersects(other->getBounds()))
                << name << " " << child->getBounds().toString() << " overlaps " << describe(*other) << " "
                << other->getBounds().toString();
        placed.push_back(child);
        // The controls of a strip or of the transport bar follow the same rules inside it.
        if (dynamic_cast<StemStrip*>(child) != nullptr || dynamic_cast<TransportBar*>(child) != nullptr)
            expectLaidOut(*child, name);

        juce::Font font;
        juce::Rectangle<int> room;
        juce::String text;
        if (textRoom(*child, font, room, text))
        {
            EXPECT_LE(font.getStringWidthFloat(text), (float) room.getWidth() + 0.5f)
                << name << " is cut off: " << room.toString() << " for a font of " << font.getHeight();
            EXPECT_LE(font.getHeight(), (float) room.getHeight() + 0.5f) << name << " is cut off vertically";
        }
    }
}

struct Scale
{
    const char* name;
    float factor;
};
const Scale scales[] = { { "smallest", 0.7f }, { "base", 1.0f }, { "largest", 1.5f } };

void sizeTo(EditorPeer e, float factor)
{
    const int h0 = e.isStandalone() ? 676 : 630;
    e.setSize((int) (factor * 800.0f), (int) (factor * (float) h0));
    pumpMessages(20);
}

void snapshot(EditorPeer e, const juce::String& name)
{
    saveArtifact(e.createComponentSnapshot(e.getLocalBounds()), name + ".png");
}

// Every panel, the settings page and the window itself, at every scale.
void checkWindow(EditorPeer e, const juce::String& wrapper)
{
    for (const auto& scale : scales)
    {
        sizeTo(e, scale.factor);
        const auto where =
            wrapper + " " + scale.name + " " + juce::String(e.getWidth()) + "x" + juce::String(e.getHeight());
        const bool edge = scale.factor != 1.0f; // the layout is checked at the limits

        // The job's progress bar and Reprocess are part of the layout too.
        e.transportBar.progressBar.setVisible(true);
        e.transportBar.reprocessButton.setVisible(true);
        e.transportBar.progressValue = 0.42;
        if (edge)
            expectLaidOut(e, where, { &e.waveformPanel });
        snapshot(e, wrapper + "-" + scale.name + "-window");
        e.transportBar.progressBar.setVisible(false);
        e.transportBar.reprocessButton.setVisible(false);

        struct Panel
        {
            const char* name;
            juce::Button* button;
            juce::Component* panel;
        };
        const Panel panels[] = {
            { "gate", e.stemStrips[6]->gateButton.get(), e.stemStrips[6]->gateBox.get() },
            { "shaper", e.stemStrips[3]->dynamicsButton.get(), e.stemStrips[3]->dynamicsBox.get() },
            { "replacement", e.stemStrips[0]->kestrovaButton.get(), e.stemStrips[0]->kestrovaBox.get() }
        };
        // The waveform band lies under the progress bar by design.
        std::set<juce::Component*> allPanels { &e.waveformPanel };
        for (auto& p : panels)
            allPanels.insert(p.panel);
        for (auto& p : panels)
        {
            p.button->triggerClick();
            pumpMessages(20);
            ASSERT_TRUE(p.panel->isVisible()) << where << " " << p.name;
            if (edge)
                expectLaidOut(e, where + " with the " + p.name + " panel", allPanels);
            snapshot(e, wrapper + "-" + scale.name + "-" + p.name + "-panel");
            p.button->triggerClick();
            pumpMessages(20);
        }

        e.showSettingsPage();
        pumpMessages(20);
        ASSERT_NE(e.settingsComponent, nullptr);
        if (edge)
        {
            expectLaidOut(e, where + " with the settings page", { e.settingsComponent.get(), &e.waveformPanel });
            expectLaidOut(*e.settingsComponent, where + " settings page");
        }
        snapshot(e, wrapper + "-" + scale.name + "-settings");
        e.hideSettingsPage();
        pumpMessages(20);
    }
}

TEST(WindowLayout, PluginWindowAtEveryScale)
{
    OpenWindow w;
    checkWindow(*w.editor, "plugin");
}

TEST(WindowLayout, StandaloneWindowAtEveryScale)
{
    StandaloneWindow w;
    checkWindow(*w.editor, "standalone");
}

TEST(WindowLayout, SettingsPageShowsTheDefaultSampleFolder)
{
    OpenWindow w;
    EditorPeer e(*w.editor);
    e.showSettingsPage();
    EXPECT_EQ(e.settingsComponent->defaultFolderPathLabel.getText(), "(none set)");
    e.hideSettingsPage();
    pumpMessages(20);

    w.processor->appProperties.getUserSettings()->setValue("DefaultVEKFolder", "/samples/kits");
    e.showSettingsPage();
    EXPECT_EQ(e.settingsComponent->defaultFolderPathLabel.getText(), "/samples/kits");
    EXPECT_TRUE(e.settingsComponent->defaultFolderPathLabel.isVisible());
}
} // namespace
