#pragma once

#include "corpus/KitLibrary.h"

#include <filesystem>
#include <string>
#include <vector>

namespace drumcorpus
{
// A General MIDI percussion key and the stem it sounds on.
struct PercussionKey
{
    int note = 0;
    std::string name;
    int stem = 0;
};

// The GM percussion keys a drum program plays, in the order the groove
// composer expects of a kit: main voice first (kick, snare, closed hat),
// the open hat last, toms from high to low.
const std::vector<PercussionKey>& generalMidiPercussion();

// The keys a program of a soundfont is rendered from, in the same order:
// the GM keys, except that a GS brush set (bank 128, program 40) plays a
// brush slap on the snare at Hand Clap (39), and avldrums' two kits
// ("Black_Pearl_4_LV2", "Red_Zeppelin_4_LV2") play a map of their own on
// five keys (a hat swish on Hi-Mid Tom, a Paiste ride on Hi Bongo, chokes on
// High Tom, Chinese Cymbal and Vibraslap), as their sample names say.
std::vector<PercussionKey> percussionKeysOf(const std::string& soundFontStem, int bank, int program);

// Every drum program of a soundfont as a kit: the bank-128 programs, or every
// program of a soundfont that has no bank 128 (a drum-only soundfont). Each
// of its percussion keys (percussionKeysOf the file stem and program) is
// rendered through libfluidsynth at a few velocities, dry (no reverb, no
// chorus); keys a program leaves silent are left out, and so are hi-hat,
// ride and crash keys that sound low (a GS orchestra set's timpani).
// Programs that sound exactly like an earlier one are skipped. A kit is named
// "<soundfont file stem>/<program name>".
// Throws std::runtime_error when the soundfont cannot be loaded.
std::vector<LoadedKit> loadSoundFontKits(const std::filesystem::path& soundFont);
}
