#pragma once

#include "corpus/DrumKit.h"
#include "corpus/KitLibrary.h"

#include <filesystem>
#include <string>
#include <vector>

namespace drumcorpus
{
// The instrument a one-shot file plays: the file name without its extension
// and without a trailing "_hard" or "_soft", which only picks the layer.
std::string sampleInstrumentName(const std::filesystem::path& file);

// A folder of one-shot samples (wav, flac, ogg, aiff, STK .raw, GUS .pat) as kits: one
// instrument per file name, files that differ only by "_hard"/"_soft" become
// the loud and soft layer of one instrument; numbered variants stay apart.
// Sonic Pi's folder mixes drums with other sounds, so its files are sorted by
// prefix into an acoustic kit ("drum_"), electronic drums ("bd_", "sn_",
// "elec_") and hand percussion ("perc_", "tabla_"); the rest is left out. Any
// other folder is one kit. Kits are named "<package>/<part>" from the folder's
// last names, "samples" left out ("lmms/drums", "sonic-pi/drum").
// Stems are judged later, by loadKit, from the instrument names.
std::vector<DrumKit> sampleFolderKits(const std::filesystem::path& folder);

// The kits of sampleFolderKits, loaded and keeping their names; kits that
// map nothing are dropped.
std::vector<LoadedKit> loadSampleFolderKits(const std::filesystem::path& folder);
}
