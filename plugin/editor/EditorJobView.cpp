/*
 * Turns a job's reports into changes of the window: progress, button states, the waveform band and
 * alerts. Apart from postToMessageThread(), the methods here touch components or plain fields
 * directly, so they belong on the message thread, and work from another thread has to be posted
 * through that method. The class also remembers whether a separation has finished and in which
 * mode, which the editor uses to decide whether to offer reprocessing.
 */
#include "editor/EditorJobView.h"

#include "editor/transport/RecordTransport.h"
#include "editor/transport/TransportBar.h"
#include "editor/waveform/WaveformPanel.h"
#include "jobclient/ShortMessage.h"
#include "platform/PlatformPaths.h"
#include "processor/FileLogger.h"

namespace
{
// What fits an alert over the window; engine failures can run to kilobytes.
constexpr int alertLines = 4;
constexpr int alertCharacters = 240;

// Paths under the home folder as a user types them.
juce::String homeRelative(const juce::File& file)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // A file pexora/log.txt under the home folder reads "~/pexora/log.txt"; one outside it keeps
    // its full path.
    return file.isAChildOf(home) ? "~/" + file.getRelativePathFrom(home) : file.getFullPathName();
}

juce::String whereTheLogIs(bool standalone)
{
    // The logger pointer can be null, and a logger can exist without being enabled; both cases
    // lead to the standard output text below.
    if (fileLogger != nullptr && fileLogger->isEnabled())
        return "The whole message is in the log file " + homeRelative(fileLogger->getLogFile()) + ".";
    // The log file is decided at the first log line, so a new folder counts from the next start.
    return juce::String("The whole message went to standard output (start ") + (standalone ? "Vorami" : "the host")
           + " from a terminal to read it; with a folder "
           + homeRelative(platform::userDesktopFolder().getChildFile("pexora"))
           + ", the next start also keeps the log there).";
}
}

EditorJobView::EditorJobView(Window w) : window(std::move(w)) {}

void EditorJobView::postToMessageThread(std::function<void()> call)
{
    juce::MessageManager::callAsync(std::move(call));
}

void EditorJobView::showBusy(bool busy)
{
    // The editor's timer reads this to keep the bar repainting, and its reprocess() refuses to
    // start while it is set.
    processing = busy;
    window.bar.progressBar.setVisible(busy);
    if (busy)
        window.bar.progressBar.setEnabled(true);
    window.editor.repaint();
}

void EditorJobView::showProgress(double value)
{
    window.bar.progressValue = value;
    window.bar.progressBar.repaint();
}

void EditorJobView::setProgressBarEnabled(bool enabled)
{
    window.bar.progressBar.setEnabled(enabled);
}

void EditorJobView::setTransportEnabled(bool enabled)
{
    window.bar.transportButton.setEnabled(enabled);
}

void EditorJobView::resetTransportAfterCancel()
{
    window.transport.resetAfterCancel();
}

void EditorJobView::showAlert(const juce::String& title, const juce::String& message)
{
    // The full text is logged before it is shortened, because the alert may refer the user to the
    // log for the rest.
    logWholeMessage(title + ":", message);
    auto shown = shortMessage(message, alertLines, alertCharacters);
    // Compared with the trimmed text, so a message that lost only its surrounding whitespace gets
    // no hint about the log.
    if (shown != message.trim())
        shown << "\n\n" << whereTheLogIs(window.standalone);
    lastAlertTitle = title;
    lastAlertMessage = shown;
    // Returns at once, without waiting for the user to dismiss the alert.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, shown, {}, &window.editor);
}

void EditorJobView::setWaveformReady(bool ready)
{
    window.waveform.setReady(ready);
}

void EditorJobView::showStemsLoaded(juce::int64 longest, const juce::String& mode)
{
    window.waveform.setSampleCount(longest);
    // The mode the job ran in, not the one now selected: the editor compares the two when the user
    // picks another mode.
    lastProcessedMode = mode;
    processedAudio = true;
    window.bar.reprocessButton.setVisible(false);
    if (window.standalone)
    {
        window.bar.exportButton.setEnabled(true);
        window.transport.showStemsLoaded();
    }
}

void EditorJobView::showStemsUnloaded()
{
    window.waveform.setReady(false);
    if (window.standalone)
    {
        // Only the standalone window exports stems and plays them through its transport, so a
        // host's window skips both.
        window.bar.exportButton.setEnabled(false);
        window.transport.showStemsUnloaded();
    }
    window.waveform.clearSelection();
    window.waveform.setPlayhead(-1);
    window.editor.repaint();
}

juce::String EditorJobView::currentModeText()
{
    return window.bar.currentMode();
}

void EditorJobView::restoreProcessed(bool processed, const juce::String& mode)
{
    // Sets the remembered state alone and touches no component; the editor's constructor calls
    // this and then sets the reprocess button itself.
    processedAudio = processed;
    lastProcessedMode = mode;
}
