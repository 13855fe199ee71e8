/*
 * Runs posted calls on whichever thread pumps the view and fills in the target that job code talks
 * to. A posted call waits in a mutex-guarded queue until pumpUntil takes it out in posting order.
 * The target creates its project folders on construction and looks in a given folder for stem
 * files on request.
 */
#include "JobHarness.h"

void RecordingView::postToMessageThread(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(call));
}

bool RecordingView::pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        for (;;)
        {
            std::function<void()> call;
            {
                // The lock ends before the call runs, so a call may itself post another without
                // deadlock, and that one still runs in this pass.
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty())
                    break;
                call = std::move(queue.front());
                queue.pop_front();
            }
            call();
        }
        // Tested after the queue is empty and before the deadline, so a timeout of 0 still runs
        // one full pass.
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep(5);
    }
}

void RecordingView::pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

RecordingTarget::RecordingTarget(const juce::File& projectRoot)
{
    const auto project = projectRoot.getChildFile("Pexora").getChildFile("Audio").getChildFile("project");
    input = project.getChildFile("input");
    stems = project.getChildFile("stems");
    input.createDirectory();
    stems.createDirectory();
}

void RecordingTarget::loadStems(const juce::File& folder, const juce::StringArray& names)
{
    longest = 0;
    loadedCount = 0;
    if (!folder.isDirectory())
        return;
    for (const auto& name : names)
    {
        const auto wav = folder.getChildFile(name + ".wav");
        const auto file = wav.existsAsFile() ? wav : folder.getChildFile(name + ".flac");
        if (file.existsAsFile())
        {
            ++loadedCount;
            // The length here is the file size in bytes, not a sample count.
            longest = std::max<juce::int64>(longest, file.getSize());
        }
    }
}
