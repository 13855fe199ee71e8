/*
 * Wraps a recursive POSIX mutex whose holder inherits the priority of a waiting thread where the
 * platform supports it; each successful lock needs its own unlock by the same thread.
 */
#include "sampler/RecursivePiMutex.h"

RecursivePiMutex::RecursivePiMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(&mutex, &attributes) != 0)
    {
        // Priority inheritance is optional; a plain recursive mutex still works.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        pthread_mutex_init(&mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
}

RecursivePiMutex::~RecursivePiMutex()
{
    pthread_mutex_destroy(&mutex);
}

void RecursivePiMutex::lock() noexcept
{
    pthread_mutex_lock(&mutex);
}

bool RecursivePiMutex::try_lock() noexcept
{
    // Fails instead of waiting when another thread holds the mutex; the holder itself succeeds and
    // adds a level.
    return pthread_mutex_trylock(&mutex) == 0;
}

void RecursivePiMutex::unlock() noexcept
{
    pthread_mutex_unlock(&mutex);
}
