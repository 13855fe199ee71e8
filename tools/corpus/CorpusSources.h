#pragma once

#include "corpus/KitLibrary.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace drumcorpus
{
// Where the corpus tool and the training generator take their sounds from:
// the same defaults, so both hear the same sources and hold out the same ones.
struct SourceOptions
{
    std::filesystem::path kitsFolder = "/usr/share/hydrogen/data/drumkits";
    std::vector<std::string> soundFonts { "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/sf_GMbank.sf2",
                                          "/usr/share/sounds/sf2/Red_Zeppelin_4_LV2.sf2",
                                          "/usr/share/sounds/sf2/Black_Pearl_4_LV2.sf2" };
    // Packaged one-shot folders: lmms-common, sonic-pi-samples, stk.
    std::vector<std::string> sampleKits { "/usr/share/lmms/samples/drums", "/usr/share/sonic-pi/samples",
                                          "/usr/share/stk/rawwaves" };
    // Black_Pearl_4_LV2 is the same kit as "The Black Pearl 1.0"; sf_GMbank
    // (csound's bank) shows how far another sound source is from the rest.
    std::vector<std::string> heldOut { "The Black Pearl 1.0", "rumpf_kit_z01_h2", "Black_Pearl_4_LV2", "sf_GMbank" };
};

// The items of a comma-separated list, empty ones left out.
std::vector<std::string> splitList(const std::string& text);
std::string joinList(const std::vector<std::string>& items);

// Soundfonts kept for independent evaluation (fluid-soundfont-gm/-gs,
// fluidr3mono-gm-soundfont, musescore-general-soundfont*): they must never
// sound in a training or validation groove. Judged by the file a link leads
// to, as default-GM.sf2 may be one of them.
bool isReservedSoundFont(const std::filesystem::path& file);

// Loads the Hydrogen kits of kitsFolder (in name order), the drum programs
// of the soundfonts and the kits of the sample folders that exist, calling
// `loaded` on each kit as it comes. Throws std::runtime_error on a reserved
// soundfont, an unreadable kit or soundfont, or a missing kits folder.
std::vector<LoadedKit> loadSourceKits(const SourceOptions& options,
                                      const std::function<void(const LoadedKit&)>& loaded = {});
}
