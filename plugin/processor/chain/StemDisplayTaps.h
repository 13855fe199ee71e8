#pragma once

#include "processor/DisplayRing.h"

#include <atomic>
#include <vector>

// The short histories a stem chain leaves for the editor's gate and
// replacement panels, one value per block: the gate's peak and average gain,
// the replacement engine's trigger marks, and the stem's input peak delayed
// by twice the replacement latency so it lines up with the marks.
//
// The audio thread writes, the message thread reads without a lock. The
// rings are allocated once; changing the number of points (message thread)
// freezes the writers while it runs and never reallocates.
class StemDisplayTaps
{
public:
    static constexpr int maxPoints = 4096;
    static constexpr int defaultPoints = 178;

    StemDisplayTaps();

    // Delay of the input-peak tap in values: two channels interleaved over the
    // replacement latency (3528 samples at 44.1 kHz), in single precision.
    static int inputDelayFor(double sampleRate) noexcept;

    // Restarts the histories for a rate at the default number of points. Allocates.
    void prepare(double sampleRate);

    // Number of points, limited to 1..maxPoints; earlier values stay. Lock-free.
    void setPoints(int points) noexcept;
    int getPoints() const noexcept { return points.load(); }

    // Audio thread. Each writer does nothing while the points change.
    void addGateBlock(float peak, float meanGain) noexcept;
    void addTriggerMark(float level) noexcept;
    // Feeds n samples of two channels through the input delay and returns the
    // largest mono magnitude that came out of it.
    float delayInput(const float* const* channels, int n) noexcept;
    // Ends a replacement block: the marks move on and the input peak is kept.
    void addReplacementBlock(float inputPeak) noexcept;

    DisplayRing gatePeaks { maxPoints };
    DisplayRing gateGains { maxPoints };
    std::atomic<int> gateDisplayIndex { 0 };
    DisplayRing triggerMarks { maxPoints };
    std::atomic<int> triggerWriteIndex { 0 };
    std::atomic<int> triggerClearIndex { 0 };
    DisplayRing inputPeaks;
    std::atomic<int> inputPeaksIndex { 0 };

private:
    std::vector<float> inputDelay;
    int inputWriteIndex = 0, inputReadIndex = 0;
    std::atomic<bool> frozen { false };
    std::atomic<int> points { 0 };
};
