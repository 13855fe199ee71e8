#pragma once

#include "corpus/CorpusRandom.h"
#include "corpus/StereoAudio.h"

#include <cstddef>

namespace drumcorpus
{
// The room part of a synthetic stereo impulse response (no direct sound):
// a pre-delay, a few early reflections of their own in each channel, then
// decaying noise whose highs die faster, reverberation time drawn from 0.15
// to 1.5 s. At most maxFrames long (cut with a fade), and of unit energy per
// channel, so a send's gain sets the wet level.
StereoAudio drawRoomResponse(CorpusRandom& random, std::size_t maxFrames);
}
