#pragma once

#include "corpus/KitLibrary.h"

#include <functional>
#include <string>
#include <vector>

namespace drumcorpus
{
// True when two samples are one recording: their first 93 ms, mono and
// scaled to one norm, match within a few frames' shift. Loaders pan, scale,
// render (a soundfont's envelope and filter) or cut a sample differently,
// so a byte-wise comparison would miss what sounds the same.
bool sameRecording(const StereoAudio& a, const StereoAudio& b);

// Leaves out of every kit that is not held out each instrument playing a
// sample that a held-out kit plays too (kits share recordings under other
// names, in another format or bank), then kits left with no instrument, so
// nothing trained on is heard again in validation. `say` gets one line per
// kit that loses any.
void dropHeldOutSounds(std::vector<LoadedKit>& kits, const std::vector<std::string>& heldOut,
                       const std::function<void(const std::string&)>& say);
}
