/*
 * Connects the plug-in's parameter tree to the stems' mix and chains. The constructor looks up the
 * value of each parameter once, and later reads go straight to those atomics. Mix values are read
 * on request, while chain settings are pushed by handTo, which compares them with the values last
 * recorded as applied and passes on just the differences.
 */
#include "processor/StemParameters.h"

#include "processor/StemProcessor.h"

#include <iterator>
#include <limits>

namespace
{
// A per-stem parameter that a chain takes, and how it takes its value.
struct ChainSetting
{
    // The ID without its stem part; stemParameterId joins it with the stem index.
    const char* base;
    void (*apply)(StemProcessor& chain, float value) noexcept;
};

// An entry's position is also its index in chainSources and applied, so all three must keep the
// same order and size. Switches count as on above 0.5. The MIDI channel parameter counts from
// zero: 9 becomes channel 10, and the limit keeps the result within 1 to 16.
constexpr ChainSetting chainSettings[] = {
    { "kestrovaEnable", [](StemProcessor& c, float v) noexcept { c.setKestrovaEnabled(v > 0.5f); } },
    { "kestrovaMidiOutEnable", [](StemProcessor& c, float v) noexcept { c.setMidiOutEnabled(v > 0.5f); } },
    { "kestrovaMidiNote",
      [](StemProcessor& c, float v) noexcept { c.setMidiNote(juce::jlimit(0, 127, juce::roundToInt(v))); } },
    { "kestrovaMidiChannel",
      [](StemProcessor& c, float v) noexcept { c.setMidiChannel(juce::jlimit(1, 16, juce::roundToInt(v) + 1)); } },
    { "kestrovaSensitivity", [](StemProcessor& c, float v) noexcept { c.setReplacementSensitivity(v); } },
    { "kestrovaBlend", [](StemProcessor& c, float v) noexcept { c.setBlend(v); } },
    { "gateEnable", [](StemProcessor& c, float v) noexcept { c.setGateEnabled(v > 0.5f); } },
    { "gateThreshold", [](StemProcessor& c, float v) noexcept { c.setGateThreshold(v); } },
    { "gateAttack", [](StemProcessor& c, float v) noexcept { c.setGateAttack(v); } },
    { "gateHold", [](StemProcessor& c, float v) noexcept { c.setGateHold(v); } },
    { "gateRelease", [](StemProcessor& c, float v) noexcept { c.setGateRelease(v); } },
    { "dynamicsEnable", [](StemProcessor& c, float v) noexcept { c.setShaperEnabled(v > 0.5f); } },
    { "dynamicsAttack", [](StemProcessor& c, float v) noexcept { c.setShaperAttack(v); } },
    { "dynamicsSustain", [](StemProcessor& c, float v) noexcept { c.setShaperSustain(v); } },
};
}

StemParameters::StemParameters(juce::AudioProcessorValueTreeState& tree)
{
    static_assert(std::size(chainSettings) == numChainSettings);
    for (int i = 0; i < numStems; ++i)
    {
        // The tree gives a null pointer for an unknown ID, and the reads below don't check for it,
        // so every base name used here must exist in the layout for every stem.
        const auto get = [&tree, i](const char* base) { return tree.getRawParameterValue(stemParameterId(base, i)); };
        auto& mix = mixSources[(size_t) i];
        mix.gain = get("gain");
        mix.mute = get("mute");
        mix.solo = get("solo");
        for (size_t k = 0; k < std::size(chainSettings); ++k)
            chainSources[(size_t) i][k] = get(chainSettings[k].base);
    }
    forgetApplied();
}

void StemParameters::forgetApplied() noexcept
{
    // NaN never equals a value, so the next block applies everything.
    for (auto& stem : applied)
        for (auto& value : stem)
            value.store(std::numeric_limits<float>::quiet_NaN());
}

// The index is not checked; callers keep it within 0 to numStems - 1.
float StemParameters::gain(int stem) const noexcept
{
    return mixSources[(size_t) stem].gain->load(std::memory_order_relaxed);
}

StemParameters::MixGains StemParameters::mixGains() const noexcept
{
    // As playback reads them: any of the seven solos counts.
    MixGains mix;
    for (int i = 0; i < numStems && !mix.anySolo; ++i)
        mix.anySolo = mixSources[(size_t) i].solo->load(std::memory_order_relaxed) > 0.5f;
    // Each value is loaded on its own, so a change made during the loop may show in some stems and
    // not yet in others.
    for (int i = 0; i < numStems; ++i)
    {
        const auto& p = mixSources[(size_t) i];
        mix.gain[(size_t) i] = p.gain->load(std::memory_order_relaxed);
        mix.mute[(size_t) i] = p.mute->load(std::memory_order_relaxed) > 0.5f;
        mix.solo[(size_t) i] = p.solo->load(std::memory_order_relaxed) > 0.5f;
    }
    return mix;
}

void StemParameters::handTo(int stem, StemProcessor& chain, bool recordAsApplied) noexcept
{
    const auto& sources = chainSources[(size_t) stem];
    auto& last = applied[(size_t) stem];
    for (size_t k = 0; k < std::size(chainSettings); ++k)
    {
        const float value = sources[k]->load(std::memory_order_relaxed);
        auto& handed = last[k];
        // Skipping is right only if the chain already holds the recorded values, as the live chain
        // does, or a copy of it.
        if (handed.load(std::memory_order_relaxed) == value)
            continue;
        // An export passes false: with 0.3 recorded and the parameter now at 0.5, its copy gets
        // 0.5 but the record stays at 0.3, so the live chain still receives the change later.
        if (recordAsApplied)
            handed.store(value, std::memory_order_relaxed);
        chainSettings[k].apply(chain, value);
    }
}
