#pragma once

#include "processor/chain/CompensationDelayLine.h"

#include <atomic>

// The last stage of a stem chain: a whole-sample delay that brings the stem to
// the total latency the processor reports (look-ahead L plus replacement
// latency E), whichever stages are on. The gate's path is already L late and
// a running replacement stage's output E late, so the delay makes up the rest,
// never less than one sample. Two channels.
class CompensationDelay
{
public:
    static int required(bool gateOn, bool replacementRuns, int lookahead, int replacementLatency) noexcept;

    // Sizes the line for the largest delay a setting can ask for
    // (lookahead + replacementLatency + 1) and sets `delay`. Allocates.
    void prepare(int lookahead, int replacementLatency, int maximumBlockSize, int delay);

    // A setting changed: the delay is to be recomputed at the next safe point. Lock-free.
    void requestChange() noexcept { changePending.store(true); }
    // True once per request.
    bool takeChangeRequest() noexcept { return changePending.exchange(false); }
    // Takes a new delay; a changed delay clears the line. Real-time safe.
    void change(int delay) noexcept;

    // Delays n samples of two channels in place. Real-time safe.
    void process(float* const* channels, int n) noexcept;
    // Stored samples become 0. Real-time safe.
    void reset() noexcept { line.reset(); }

    int getDelay() const noexcept { return current.load(); }

private:
    CompensationDelayLine line;
    std::atomic<int> current { 0 };
    std::atomic<bool> changePending { false };
};
