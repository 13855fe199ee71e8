#pragma once

#include "corpus/DrumKit.h"
#include "corpus/StemNames.h"
#include "corpus/StereoAudio.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace drumcorpus
{
struct LoadedLayer
{
    StereoAudio audio;
    float minVelocity = 0.0f;
    float maxVelocity = 1.0f;
    float gain = 1.0f;
};

// A kit instrument with its samples in memory, assigned to one stem.
struct LoadedInstrument
{
    std::string kitName;
    std::string name;
    int stem = 0;
    float level = 1.0f;
    std::vector<LoadedLayer> layers;
};

// The mapped instruments of one kit, per stem.
struct LoadedKit
{
    std::string name;
    std::array<std::vector<LoadedInstrument>, stemCount> stems;
    bool has(int stem) const { return !stems[(std::size_t) stem].empty(); }
    bool hasAnyInstrument() const
    {
        return std::any_of(stems.begin(), stems.end(), [](const auto& s) { return !s.empty(); });
    }
    // A kit can lead a groove when it brings its own kick, snare and hi-hat;
    // others (hand percussion) only lend instruments.
    bool isDrumKit() const { return has(kick) && has(snare) && has(hh); }
};

// Longest sample kept per stem: cymbal tails run long, the rest decays fast.
double maxSampleSeconds(int stem);

// Share of a sound's energy above 1 kHz.
double highShare(const StereoAudio& audio);

// False for an instrument on the hi-hat, ride or crash stem whose loudest
// layer is no cymbal (too little energy above 1 kHz).
bool soundsLikeItsStem(const LoadedInstrument& instrument);

// Loads the mapped, unmuted instruments of a kit and their samples; samples
// are cut to maxSampleSeconds with a short fade. Unreadable samples are
// skipped, and so are instruments that don't sound like their stem.
LoadedKit loadKit(const DrumKit& kit);
}
