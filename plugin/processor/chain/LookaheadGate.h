#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Noise gate of a stem chain, two channels. Its path carries a fixed delay,
// the 10 ms look-ahead; the level (RMS over both channels, in dB) is read
// from a ring of the same length. States: closed, attack, hold, release.
//
// Not thread-aware: the owner prepares it while no block runs and hands the
// settings in per block.
class LookaheadGate
{
public:
    enum class State
    {
        closed,
        attack,
        hold,
        release
    };

    // Settings of one block.
    struct Settings
    {
        float thresholdDb = -60.0f;
        float attackCoeff = 1.0f;
        float releaseCoeff = 0.0f;
        int holdSamples = 0;
    };

    // What the display keeps of one block.
    struct BlockLevels
    {
        float peak = 0.0f;     // largest input or output magnitude
        float meanGain = 0.0f; // average smoothed gain
    };

    static constexpr int lookaheadMs = 10;

    // Per-sample smoothing coefficients of a time in ms (1 and 0 for times or rates of 0 or less).
    static float attackCoefficient(double sampleRate, double attackMs) noexcept;
    static float releaseCoefficient(double sampleRate, double releaseMs) noexcept;
    static int lookaheadFor(double sampleRate) noexcept { return (int) (lookaheadMs * sampleRate * 0.001); }

    // Sizes the rings for blocks of up to maximumBlockSize and clears them;
    // the gain restarts at 0, the state and hold counter carry on. Allocates.
    void prepare(double sampleRate, int maximumBlockSize);

    // Gates n samples (at most the prepared block size) of two channels in place. Real-time safe.
    BlockLevels process(float* const* channels, int n, const Settings& settings) noexcept;

    int getLookaheadSamples() const noexcept { return lookahead; }
    State getState() const noexcept { return state; }
    float getGain() const noexcept { return gain; }

private:
    void step(bool above, const Settings& settings) noexcept;
    // n at most the prepared block size; returns the largest magnitude in or out.
    float processPiece(float* const* channels, int n, const Settings& settings, float& gainSum) noexcept;

    int lookahead = 0;
    int ringSize = 0;
    juce::AudioBuffer<float> detectionRing, delayRing;
    std::vector<float> gains; // smoothed gain per sample of a block
    int detectionWritePos = 0, detectionReadPos = 0;
    int delayWritePos = 0, delayReadPos = 0;
    State state = State::closed;
    float gain = 0.0f;
    float smoothedGain = 0.0f;
    int holdCounter = 0;
};
