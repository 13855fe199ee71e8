/*
 * Queues each call on JUCE's message loop and returns without waiting for it.
 */
#include "jobclient/MessagePoster.h"

#include <juce_events/juce_events.h>

MessagePoster messageManagerPoster()
{
    return [](std::function<void()> call) { juce::MessageManager::callAsync(std::move(call)); };
}
