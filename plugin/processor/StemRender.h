#pragma once

#include "processor/StemProcessor.h"

#include <memory>

// Offline rendering of a stem through a stem chain of its own, so that an
// export never touches the chains the audio thread plays through.
namespace stemrender
{
constexpr int renderBlockSize = 512;

// Copies the settings that the editor's panels and the parameter tree write
// into a chain (gate, replacement, shaper, MIDI and panel values).
void copyChainSettings(const StemProcessor& from, StemProcessor& to);

// A new chain for the live chain's stem with its settings and replacement
// preset, freshly prepared at sampleRate for 512-sample blocks.
std::unique_ptr<StemProcessor> makeRenderChain(const StemProcessor& live, double sampleRate);

// Samples by which the prepared chain delays its stem.
int chainLatency(const StemProcessor& chain) noexcept;

// Runs stem through chain in 512-sample blocks, without MIDI. The chain's
// latency is run out with silence and cut from the front, so sample k of the
// result belongs to stem sample k and the result is as long as the stem.
// Chains work on two channels: a one-channel stem is fed to both and gives
// one channel back; channels beyond the second are not rendered.
juce::AudioBuffer<float> renderStem(StemProcessor& chain, const juce::AudioBuffer<float>& stem);
}
