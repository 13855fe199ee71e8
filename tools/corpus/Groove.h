#pragma once

#include "corpus/CorpusRandom.h"
#include "corpus/KitLibrary.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace drumcorpus
{
// One instrument as it sounds in a groove: where it sits and how it is tuned.
struct GrooveVoice
{
    const LoadedInstrument* instrument = nullptr;
    float pan = 0.0f;   // -1 left .. +1 right
    float pitch = 1.0f; // playback-rate factor
};

struct GrooveHit
{
    int stem = 0;
    int voice = 0;     // index into the stem's voices
    int layer = 0;     // index into the voice's layers
    double time = 0.0; // seconds from the clip start; may be negative (a tail rings in)
    float velocity = 1.0f;
    float pitch = 1.0f;   // this hit's playback-rate factor, on top of its voice's
    float damping = 0.0f; // extra decay of this hit, nepers per second of the sample (0: as recorded)
    float choke = 0.0f;   // seconds after the hit at which a hand stops it (0: it rings)
};

// Everything needed to render one clip; rendering itself draws no random numbers.
struct Groove
{
    double seconds = 0.0;
    double tempo = 120.0;
    std::string kitName;
    std::array<std::vector<GrooveVoice>, stemCount> voices;
    std::array<float, stemCount> stemGain {};
    bool chokeHats = true;
    float peakLevel = 0.9f; // peak of the loudest rendered signal
    std::vector<GrooveHit> hits;
};

struct GrooveSources
{
    const LoadedKit* kit = nullptr; // leads the groove
    // Kits that may lend a stem's instruments (training only); empty: none.
    std::vector<const LoadedKit*> lenders;
};

// Composes a randomized groove: tempo, grid (straight or triplet, swing),
// kick/snare/timekeeping patterns with fills, crashes and extra percussion,
// or free random hits; humanised timing and velocities, stereo placement and
// level balance between the stems.
Groove composeGroove(CorpusRandom& random, const GrooveSources& sources, double seconds);

// The instruments that play a stem in a groove, in kit order.
using StemCasting = std::function<std::vector<const LoadedInstrument*>(int stem)>;

// The same with each stem's instruments chosen by `cast`, called once per
// stem in stem order at the point where composeGroove chooses them.
Groove composeGroove(CorpusRandom& random, const std::string& kitName, const StemCasting& cast, double seconds);

// Up to a few of a kit's instruments on a stem, picked at random and kept in
// kit order (toms usually run high to low); none when the kit has none there.
std::vector<const LoadedInstrument*> pickInstruments(CorpusRandom& random, const LoadedKit& kit, int stem);

struct RenderedGroove
{
    std::array<StereoAudio, stemCount> stems;
    StereoAudio mixture; // sum of the stems
};

RenderedGroove renderGroove(const Groove& groove);
}
