#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <juce_core/juce_core.h>

#include "editor/settings/VersionPage.h"

// Runs the update check on a thread of its own. The owner (the editor)
// outlives every check: its destruction cancels the download and joins the
// thread, so no check runs plug-in code after the window is gone.
class UpdateChecker
{
public:
    // User setting holding the version page's address.
    static constexpr const char* addressKey = "updateCheckAddress";
    static constexpr const char* defaultAddress = "https://pexora.com/pexoraversion";

    struct Request
    {
        juce::String address = defaultAddress;
        int timeoutMs = 15000;         // whole request, connection included
        size_t maxBytes = 1024 * 1024; // a larger page counts as no page
    };

    // Called on the message thread with the check's result and the address
    // of the download page; holds only values, never a component.
    using ResultHandler = std::function<void(const VersionPage::Result&, const juce::String& downloadAddress)>;

    UpdateChecker() = default;
    ~UpdateChecker();

    // Starts a check unless one is running; false when none was started.
    bool start(const Request&, ResultHandler onResult);

    // Cancels a running download and waits for the thread.
    void stop();

    bool isRunning() const { return running.load(); }

    // Blocking GET of an http(s) address: the body, or empty on any failure,
    // an error status, a body over the cap, the time-out or a cancel.
    static juce::String fetch(const juce::String& address, int timeoutMs, size_t maxBytes,
                              const std::atomic<bool>* cancel = nullptr);

    // The download page on the version page's server.
    static juce::String downloadAddressFor(const juce::String& versionAddress);

    // Shows a result: an alert box, or the release-notes dialog.
    static void showResult(const VersionPage::Result&, const juce::String& downloadAddress);

private:
    std::thread worker;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE(UpdateChecker)
};
