/*
 * Shows a file list whose selections, clicks and double clicks are merged into single onFileChosen
 * calls, and the window that hosts it. A selection change only marks a file as pending and queues
 * a check; a click that follows loads it first and clears the mark. The window owns the browser as
 * its content and leaves closing to the onClose callback.
 */
#include "editor/panels/FileBrowserWindow.h"

SingleClickFileBrowser::SingleClickFileBrowser(const juce::File& startFolder)
    : juce::FileBrowserComponent(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::filenameBoxIsReadOnly,
                                 startFolder, &filter, nullptr)
{
    setFilenameBoxLabel({});
    // The base class keeps its file name box private, so it is found among the children by type.
    for (auto* child : getChildren())
        if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
            child->setVisible(false);
}

void SingleClickFileBrowser::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

// Queued callbacks share this flag and may run after the browser is gone; clearing it makes them
// do nothing.
SingleClickFileBrowser::~SingleClickFileBrowser()
{
    *alive = false;
}

void SingleClickFileBrowser::choose(const juce::File& file)
{
    // Cleared before the callback runs, so a queued check for the same file finds no match and
    // does not load it twice.
    pendingSelection = juce::File();
    lastChosen = file;
    if (onFileChosen)
        onFileChosen(file);
}

void SingleClickFileBrowser::selectionChanged()
{
    juce::FileBrowserComponent::selectionChanged();
    const auto file = getHighlightedFile();
    if (!file.existsAsFile())
        return;
    // A click reports the file again right after this; the load waits for
    // the end of this event so that one click loads once. A selection moved
    // by the keyboard has no click to follow and loads then.
    pendingSelection = file;
    // The lambda holds its own reference to the flag and tests it first, because pendingSelection
    // is a member and can't be read once the browser is destroyed.
    juce::MessageManager::callAsync([this, alive = alive, file] {
        if (*alive && pendingSelection == file)
            choose(file);
    });
}

void SingleClickFileBrowser::fileClicked(const juce::File& file, const juce::MouseEvent& e)
{
    juce::FileBrowserComponent::fileClicked(file, e);
    if (!file.existsAsFile())
        return;
    // The second click of a double click is the double click's to handle.
    if (e.getNumberOfClicks() > 1)
    {
        // Drops the pending mark so that the queued check can't load the file as well.
        pendingSelection = juce::File();
        return;
    }
    choose(file);
}

void SingleClickFileBrowser::fileDoubleClicked(const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;
    // A folder is opened by the base class and the window stays open.
    if (file.isDirectory())
    {
        juce::FileBrowserComponent::fileDoubleClicked(file);
        return;
    }
    if (!file.existsAsFile())
        return;
    // Its first click has loaded the file already.
    if (file != lastChosen || pendingSelection == file)
        choose(file);
    // Comes last: onClose may destroy the window and this browser with it, so no member may be
    // used afterwards.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->closeButtonPressed();
}

FileBrowserWindow::FileBrowserWindow(std::unique_ptr<SingleClickFileBrowser> content, std::function<void()> close)
    : juce::DocumentWindow("Select a Sample File", juce::Colours::darkgrey, juce::DocumentWindow::closeButton),
      onClose(std::move(close))
{
    namespace C = juce::Colours;
    const std::pair<int, juce::Colour> table[] = {
        { juce::ListBox::backgroundColourId, C::black },
        { juce::ListBox::outlineColourId, C::grey },
        { juce::ListBox::textColourId, C::white },
        { juce::TextEditor::backgroundColourId, C::black },
        { juce::TextEditor::textColourId, C::white },
        { juce::TextEditor::outlineColourId, C::grey },
        { juce::TextEditor::focusedOutlineColourId, C::lightgrey },
        { juce::ComboBox::backgroundColourId, C::black },
        { juce::ComboBox::textColourId, C::white },
        { juce::ComboBox::outlineColourId, C::grey },
        { juce::PopupMenu::backgroundColourId, C::black },
        { juce::PopupMenu::textColourId, C::white },
        { juce::PopupMenu::headerTextColourId, C::white },
        { juce::PopupMenu::highlightedBackgroundColourId, C::grey },
        { juce::TreeView::backgroundColourId, C::black },
        { juce::TreeView::linesColourId, C::grey },
        { juce::TreeView::selectedItemBackgroundColourId, C::grey },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, C::grey },
        { juce::DirectoryContentsDisplayComponent::textColourId, C::white },
    };
    // Kept in the window's own look-and-feel, so no other window changes.
    for (const auto& [id, colour] : table)
        colours.setColour(id, colour);
    setLookAndFeel(&colours);

    // Taken before release() empties the pointer. The window owns the browser from then on and
    // this is just a view of it.
    browser = content.get();
    setUsingNativeTitleBar(true);
    setContentOwned(content.release(), true);
    // Overrides the size that setContentOwned took from the content.
    centreWithSize(600, 400);
    setColour(juce::ResizableWindow::backgroundColourId, juce::Colours::black);
    setOpaque(true);
    setComponentID(componentId);
}

FileBrowserWindow::~FileBrowserWindow()
{
    // Deletes the browser while the colours it draws with still exist. The window must then drop
    // its look-and-feel, since that member is destroyed before the base class.
    clearContentComponent();
    setLookAndFeel(nullptr);
}

void FileBrowserWindow::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    g.setColour(juce::Colours::grey);
    g.drawRect(getLocalBounds(), 1);
}

void FileBrowserWindow::closeButtonPressed()
{
    // The window does not hide itself; without a callback the close button has no effect.
    if (onClose)
        onClose();
}
