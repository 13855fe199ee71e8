#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

// Owns the file filter so it is built before the browser that points at it
// and destroyed after it.
struct FileFilterHolder
{
    juce::WildcardFileFilter filter { "*.wav;*.aif;*.aiff;*.vek", {}, "Audio Files" };
};

// File list that reports a file on a single click, so the user can audition
// one file after another; a double click also closes the window.
class SingleClickFileBrowser : private FileFilterHolder, public juce::FileBrowserComponent
{
public:
    explicit SingleClickFileBrowser(const juce::File& startFolder);
    ~SingleClickFileBrowser() override;

    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override { return false; }
    void selectionChanged() override;
    void fileClicked(const juce::File&, const juce::MouseEvent&) override;
    void fileDoubleClicked(const juce::File&) override;

    // Called once per user action: a click, a double click, or a selection
    // moved with the keyboard.
    std::function<void(const juce::File&)> onFileChosen;

private:
    void choose(const juce::File& file);

    juce::File pendingSelection; // reported by a selection change, not yet loaded
    juce::File lastChosen;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The always-on-top window of the replacement sample browser. It belongs to
// the panel that opened it and never outlives it.
class FileBrowserWindow : public juce::DocumentWindow
{
public:
    FileBrowserWindow(std::unique_ptr<SingleClickFileBrowser> browser, std::function<void()> onClose);
    ~FileBrowserWindow() override;

    void paint(juce::Graphics&) override;
    void closeButtonPressed() override;

    SingleClickFileBrowser* getBrowser() { return browser; }

    static constexpr const char* componentId = "FileBrowserWindow";

private:
    juce::LookAndFeel_V4 colours;
    SingleClickFileBrowser* browser = nullptr;
    std::function<void()> onClose;
};
