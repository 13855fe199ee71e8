/*
 * Works out the delay a stem still needs and applies it to both channels through one delay line.
 * prepare has to run first, because later changes stay within the size it gives the line.
 */
#include "processor/chain/CompensationDelay.h"

// With a look-ahead of 240 and a replacement latency of 100, both stages off gives 340, the gate
// alone 100, and both on 0, which is raised to 1.
int CompensationDelay::required(bool gateOn, bool replacementRuns, int lookahead, int replacementLatency) noexcept
{
    const int g = gateOn ? 0 : lookahead;
    const int h = replacementRuns ? g : g + replacementLatency;
    return h >= 2 ? h : 1;
}

void CompensationDelay::prepare(int lookahead, int replacementLatency, int maximumBlockSize, int delay)
{
    current.store(delay);
    changePending.store(false);
    line.prepare(2, lookahead + replacementLatency + 1, maximumBlockSize);
    line.setDelay(delay);
}

void CompensationDelay::change(int delay) noexcept
{
    // Returning here keeps the stored audio, which the reset below would drop.
    if (delay == current.load())
        return;
    current.store(delay);
    // The line holds the largest possible delay already; a change only clears it.
    line.reset();
    line.setDelay(delay);
}

void CompensationDelay::process(float* const* channels, int n) noexcept
{
    for (int c = 0; c < 2; ++c)
        line.process(c, channels[c], n);
    line.advance(n);
}
