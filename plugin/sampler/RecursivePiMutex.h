#pragma once

#include <pthread.h>

// Recursive mutex with priority inheritance: a loader holding it is lifted to
// the audio thread's priority should the audio thread ever contend for it.
// The audio thread itself only ever calls try_lock().
class RecursivePiMutex
{
public:
    RecursivePiMutex();
    ~RecursivePiMutex();
    RecursivePiMutex(const RecursivePiMutex&) = delete;
    RecursivePiMutex& operator=(const RecursivePiMutex&) = delete;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

private:
    pthread_mutex_t mutex;
};
