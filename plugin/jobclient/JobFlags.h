#pragma once

#include <atomic>

// The flags of a separation job that the message, job and progress threads
// share directly.
struct JobFlags
{
    std::atomic<bool> cancellable { false };      // a cancel request is taken
    std::atomic<bool> cancelRequested { false };  // the user asked to cancel
    std::atomic<bool> cancelInProgress { false }; // the progress thread carries it out
    std::atomic<bool> shuttingDown { false };     // the window is closing
};
