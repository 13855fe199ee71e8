#pragma once

#include "corpus/KitLibrary.h"

#include <cstdint>

namespace drumcorpus
{
// A drum kit synthesised from random parameters, so the network hears many
// more kicks, snares, hats, toms, cymbals and percussion than the sampled
// kits hold. Every stem gets instruments, each with three velocity layers
// (softer ones darker and shorter), stereo at the corpus rate, the loudest
// layer of an instrument peaking at 0.9, cut at maxSampleSeconds.
// Instruments come in the order the groove composer expects: main voice
// first (kick, snare, closed hat), the open hat last, toms from high to low.
// The kit is named "synth/NNN" and is a pure function of seed, index and
// cymbal design.
//
// Cymbal designs: `bright` is the corpus tool's (hats, rides and crashes
// brighter and shorter than sampled ones; a corpus seed keeps its sounds);
// `likeSampledKits` rings, weighs across the spectrum and sits against the
// drums as the sampled kits' cymbals do, with dark and short ones among
// them, for the training generator.
enum class SynthCymbals
{
    bright,
    likeSampledKits
};
LoadedKit synthKit(std::uint64_t seed, int index, SynthCymbals cymbals = SynthCymbals::bright);
}
