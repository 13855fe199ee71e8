#include "processor/StemParameters.h"

#include "processor/StemProcessor.h"

#include <limits>

StemParameters::StemParameters(juce::AudioProcessorValueTreeState& tree)
{
    for (int i = 0; i < numStems; ++i)
    {
        auto& p = sources[(size_t) i];
        const auto get = [&tree, i](const char* base) { return tree.getRawParameterValue(stemParameterId(base, i)); };
        p.gain = get("gain");
        p.mute = get("mute");
        p.solo = get("solo");
        p.kestrovaEnable = get("kestrovaEnable");
        p.kestrovaMidiOutEnable = get("kestrovaMidiOutEnable");
        p.kestrovaMidiNote = get("kestrovaMidiNote");
        p.kestrovaMidiChannel = get("kestrovaMidiChannel");
        p.kestrovaSensitivity = get("kestrovaSensitivity");
        p.kestrovaBlend = get("kestrovaBlend");
        p.gateEnable = get("gateEnable");
        p.gateThreshold = get("gateThreshold");
        p.gateAttack = get("gateAttack");
        p.gateHold = get("gateHold");
        p.gateRelease = get("gateRelease");
        p.dynamicsEnable = get("dynamicsEnable");
        p.dynamicsAttack = get("dynamicsAttack");
        p.dynamicsSustain = get("dynamicsSustain");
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

float StemParameters::gain(int stem) const noexcept
{
    return sources[(size_t) stem].gain->load(std::memory_order_relaxed);
}

StemParameters::MixGains StemParameters::mixGains() const noexcept
{
    // As playback reads them: any of the seven solos counts.
    MixGains mix;
    for (int i = 0; i < numStems && !mix.anySolo; ++i)
        mix.anySolo = sources[(size_t) i].solo->load(std::memory_order_relaxed) > 0.5f;
    for (int i = 0; i < numStems; ++i)
    {
        const auto& p = sources[(size_t) i];
        mix.gain[(size_t) i] = p.gain->load(std::memory_order_relaxed);
        mix.mute[(size_t) i] = p.mute->load(std::memory_order_relaxed) > 0.5f;
        mix.solo[(size_t) i] = p.solo->load(std::memory_order_relaxed) > 0.5f;
    }
    return mix;
}

void StemParameters::handTo(int stem, StemProcessor& chain, bool recordAsApplied) noexcept
{
    const auto& p = sources[(size_t) stem];
    auto& last = applied[(size_t) stem];
    const auto changed = [&last, recordAsApplied](int slot, std::atomic<float>* source, float& value) {
        value = source->load(std::memory_order_relaxed);
        auto& handed = last[(size_t) slot];
        if (handed.load(std::memory_order_relaxed) == value)
            return false;
        if (recordAsApplied)
            handed.store(value, std::memory_order_relaxed);
        return true;
    };
    float v = 0.0f;
    if (changed(3, p.kestrovaEnable, v))
        chain.setKestrovaEnabled(v > 0.5f);
    if (changed(4, p.kestrovaMidiOutEnable, v))
        chain.setMidiOutEnabled(v > 0.5f);
    if (changed(5, p.kestrovaMidiNote, v))
        chain.setMidiNote(juce::jlimit(0, 127, juce::roundToInt(v)));
    if (changed(6, p.kestrovaMidiChannel, v))
        chain.setMidiChannel(juce::jlimit(1, 16, juce::roundToInt(v) + 1));
    if (changed(7, p.kestrovaSensitivity, v))
        chain.setReplacementSensitivity(v);
    if (changed(8, p.kestrovaBlend, v))
        chain.setBlend(v);
    if (changed(9, p.gateEnable, v))
        chain.setGateEnabled(v > 0.5f);
    if (changed(10, p.gateThreshold, v))
        chain.setGateThreshold(v);
    if (changed(11, p.gateAttack, v))
        chain.setGateAttack(v);
    if (changed(12, p.gateHold, v))
        chain.setGateHold(v);
    if (changed(13, p.gateRelease, v))
        chain.setGateRelease(v);
    if (changed(14, p.dynamicsEnable, v))
        chain.setShaperEnabled(v > 0.5f);
    if (changed(15, p.dynamicsAttack, v))
        chain.setShaperAttack(v);
    if (changed(16, p.dynamicsSustain, v))
        chain.setShaperSustain(v);
}
