/*
 * Shows one job's progress and alerts on standard error, and queues calls from other threads for
 * whichever thread drains them. postToMessageThread fills the queue and runPostedCalls empties it,
 * so the owner must keep calling the latter or posted work never runs. The drawing methods share
 * the last percentage shown and whether a line is still open, which lets an alert start on a fresh
 * line.
 */
#include "ConsoleJobView.h"

#include "jobclient/ShortMessage.h"
#include "processor/StemNames.h"

#include <cstdio>
#include <unistd.h>

ConsoleJobView::ConsoleJobView(juce::String jobTitle, bool flacStems, const std::atomic<int>& userInterruptions)
    : title(std::move(jobTitle)), flac(flacStems), terminal(::isatty(STDERR_FILENO) != 0),
      interruptions(userInterruptions)
{
}

void ConsoleJobView::postToMessageThread(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(call));
    }
    posted.notify_one();
}

void ConsoleJobView::runPostedCalls(int timeoutMs)
{
    std::deque<std::function<void()>> calls;
    {
        std::unique_lock<std::mutex> lock(mutex);
        posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue.empty(); });
        // Swapped out under the lock but run after it is released, so a call may post another
        // without deadlock; that one waits for the next run.
        calls.swap(queue);
    }
    for (auto& call : calls)
        call();
}

juce::StringArray ConsoleJobView::sevenStemNames()
{
    return stem_names::fileNames();
}

void ConsoleJobView::showBusy(bool busy)
{
    if (busy)
        drawBar(0.0);
    else
    {
        endProgressLine();
        // -1 matches no percentage, so a later bar is drawn even at 0%.
        lastPercent = -1;
    }
}

void ConsoleJobView::endProgressLine()
{
    if (barOpen)
        std::fputc('\n', stderr);
    barOpen = false;
}

void ConsoleJobView::showProgress(double value)
{
    drawBar(value);
}

void ConsoleJobView::drawBar(double value)
{
    const int percent = juce::jlimit(0, 100, (int) std::floor(value * 100.0));
    if (percent == lastPercent || interruptions > 0)
        return;
    // Without a terminal, a line per tenth.
    if (!terminal && lastPercent >= 0 && percent / 10 == lastPercent / 10)
        return;
    // Updated only when something is drawn, so without a terminal tenths are compared with the
    // last printed line: after 10%, 11% to 19% print nothing and 20% does.
    lastPercent = percent;

    constexpr int width = 40;
    // Rounds down: 37% fills 14 of the 40 cells.
    const int filled = percent * width / 100;
    juce::String bar;
    bar << "Separating " << title << "  [" << juce::String::repeatedString("#", filled)
        << juce::String::repeatedString("-", width - filled) << "] " << juce::String(percent).paddedLeft(' ', 3) << "%";
    std::fprintf(stderr, terminal ? "\r%s" : "%s\n", bar.toRawUTF8());
    std::fflush(stderr);
    barOpen = terminal;
}

void ConsoleJobView::showAlert(const juce::String& alertTitle, const juce::String& message)
{
    if (interruptions > 0)
        return;
    failed = true;
    endProgressLine();
    logWholeMessage(alertTitle + ":", message);
    // One line of a few hundred characters: the window's line breaks become spaces.
    juce::StringArray lines;
    lines.addLines(shortMessage(message, 4, 400));
    lines.trim();
    lines.removeEmptyStrings();
    std::fprintf(stderr, "%s: %s\n", alertTitle.toRawUTF8(), lines.joinIntoString(" ").toRawUTF8());
    std::fflush(stderr);
}
