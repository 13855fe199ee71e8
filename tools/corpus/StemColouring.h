#pragma once

#include "corpus/CompressorGain.h"
#include "corpus/CorpusRandom.h"
#include "corpus/StereoAudio.h"

#include <optional>
#include <vector>

namespace drumcorpus
{
// What recording and mixing do to one stem on its own: EQ, compression,
// saturation, stereo width and pan. Levels are relative to the stem's own
// peak, so the colouring does not depend on how loud the stem comes in.
struct StemColouring
{
    struct Band
    {
        double hz = 1000.0;
        double q = 0.7071;
        double gainDb = 0.0;
    };
    double highPassHz = 0.0; // 0: none
    double lowPassHz = 0.0;  // 0: none
    std::optional<Band> lowShelf;
    std::optional<Band> highShelf;
    std::vector<Band> bells;
    // thresholdDb counts from the stem's peak.
    std::optional<CompressorSettings> compression;
    double drive = 0.0; // saturation: peak tanh(drive x / peak) / tanh(drive); 0 none
    double width = 1.0; // side level
    double pan = 0.0;   // -1 left .. +1 right, constant power
};

// One stem's colouring, drawn; cymbals get brighter high-passes than drums
// and low-passes from dark to bright, and kick and snare are never panned or
// widened.
StemColouring drawStemColouring(CorpusRandom& random, int stem);

// Applies it in the order of a mixing desk: high-pass, EQ, compression,
// saturation, low-pass, then width and pan; a make-up gain brings the stem
// back to the power it came in with, so its drawn level stays its level.
// Silent audio stays silent.
void colourStem(StereoAudio& stem, const StemColouring& colouring);

// Largest absolute sample of both channels.
float peakOf(const StereoAudio& audio);
}
