#pragma once

#include "processor/ParameterLayout.h"

#include <array>
#include <atomic>

class StemProcessor;

// The parameter tree's per-stem values as the audio thread and the renders
// take them: gain, mute and solo for the main mix, and the chain settings,
// handed to a chain only when they changed, so that the editor's panels
// (which write the chains directly) are not overridden.
class StemParameters
{
public:
    explicit StemParameters(juce::AudioProcessorValueTreeState& tree);

    // Gain, mute and solo of each stem in the main mix.
    struct MixGains
    {
        std::array<float, numStems> gain {};
        std::array<bool, numStems> mute {};
        std::array<bool, numStems> solo {};
        bool anySolo = false;

        // While any stem is soloed only soloed stems sound and mute is ignored.
        bool silences(int stem) const noexcept { return anySolo ? !solo[(size_t) stem] : mute[(size_t) stem]; }
        float of(int stem) const noexcept { return silences(stem) ? 0.0f : gain[(size_t) stem]; }
    };
    MixGains mixGains() const noexcept;
    float gain(int stem) const noexcept;

    // Hands the stem's parameter values that changed since the last block to
    // chain; recordAsApplied marks them handed on (the live chains only).
    void handTo(int stem, StemProcessor& chain, bool recordAsApplied) noexcept;
    // The next block hands every value on.
    void forgetApplied() noexcept;

private:
    struct Sources
    {
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* mute = nullptr;
        std::atomic<float>* solo = nullptr;
        std::atomic<float>* kestrovaEnable = nullptr;
        std::atomic<float>* kestrovaMidiOutEnable = nullptr;
        std::atomic<float>* kestrovaMidiNote = nullptr;
        std::atomic<float>* kestrovaMidiChannel = nullptr;
        std::atomic<float>* kestrovaSensitivity = nullptr;
        std::atomic<float>* kestrovaBlend = nullptr;
        std::atomic<float>* gateEnable = nullptr;
        std::atomic<float>* gateThreshold = nullptr;
        std::atomic<float>* gateAttack = nullptr;
        std::atomic<float>* gateHold = nullptr;
        std::atomic<float>* gateRelease = nullptr;
        std::atomic<float>* dynamicsEnable = nullptr;
        std::atomic<float>* dynamicsAttack = nullptr;
        std::atomic<float>* dynamicsSustain = nullptr;
    };
    std::array<Sources, numStems> sources;
    // Values last handed to each live chain. Written by the audio thread,
    // read by the export.
    std::array<std::array<std::atomic<float>, parametersPerStem>, numStems> applied;
};
