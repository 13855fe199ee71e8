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
    // The chain settings, in the order they are handed on.
    static constexpr int numChainSettings = 14;

    struct MixSources
    {
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* mute = nullptr;
        std::atomic<float>* solo = nullptr;
    };
    std::array<MixSources, numStems> mixSources;
    std::array<std::array<std::atomic<float>*, numChainSettings>, numStems> chainSources {};
    // Values last handed to each live chain. Written by the audio thread,
    // read by the export.
    std::array<std::array<std::atomic<float>, numChainSettings>, numStems> applied;
};
