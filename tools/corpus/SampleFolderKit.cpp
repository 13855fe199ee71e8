/*
 * Builds drum kits from a plain folder of sample files, using only file and folder names.
 * sampleFolderKits sorts the files, splits them into kits by prefix where prefixes occur, groups
 * files of one instrument name as layers, and then divides the velocity range among them.
 * loadSampleFolderKits passes these kits to loadKit and keeps those that end up with at least one
 * instrument.
 */
#include "corpus/SampleFolderKit.h"

#include "corpus/LowerCase.h"

#include <algorithm>
#include <map>
#include <utility>

namespace fs = std::filesystem;

namespace drumcorpus
{
namespace
{
bool isSampleFile(const fs::path& file)
{
    // Lower-cased, so ".WAV" is accepted too.
    const auto extension = lowerCase(file.extension().string());
    for (const char* known : { ".wav", ".flac", ".ogg", ".aif", ".aiff", ".raw", ".pat" })
        if (extension == known)
            return true;
    return false;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The text must be longer than the suffix, so a file called just "_hard.wav" keeps its name
    // instead of ending up with an empty one.
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// File-name prefixes of the folders that mix drum parts with other sounds.
const std::vector<std::pair<std::string, std::string>>& partPrefixes()
{
    // Several prefixes can lead to one part, so "bd_" and "sn_" files land in the same kit.
    // Prefixes are written in lower case, and partOf expects its argument to be so too.
    static const std::vector<std::pair<std::string, std::string>> table {
        { "drum_", "drum" },       { "bd_", "electronic" },   { "sn_", "electronic" },
        { "elec_", "electronic" }, { "perc_", "percussion" }, { "tabla_", "percussion" },
    };
    return table;
}

std::string partOf(const std::string& fileName)
{
    for (const auto& [prefix, part] : partPrefixes())
        if (fileName.rfind(prefix, 0) == 0)
            return part;
    // Empty means no known prefix; the callers rely on this to detect and skip such files.
    return {};
}

// The folder's names from the inside out, without the generic "samples".
std::vector<std::string> folderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& part : folder.lexically_normal())
    {
        const auto name = part.string();
        // A trailing slash leaves an empty last element, which must not become the folder's name.
        if (!name.empty() && name != "/" && name != "samples")
            names.push_back(name);
    }
    std::reverse(names.begin(), names.end());
    return names;
}
}

std::string sampleInstrumentName(const fs::path& file)
{
    auto name = file.stem().string();
    // The suffix is matched without regard to case but cut from the original text, so
    // "Snare_HARD.wav" gives "Snare". Files that differ only in this suffix get one name and so
    // become layers of one instrument.
    for (const char* suffix : { "_hard", "_soft" })
        if (endsWith(lowerCase(name), suffix))
            return name.substr(0, name.size() - std::string(suffix).size());
    return name;
}

std::vector<DrumKit> sampleFolderKits(const fs::path& folder)
{
    std::vector<fs::path> files;
    // Subfolders are not searched. A folder that can't be opened makes the iterator throw.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && isSampleFile(entry.path()))
            files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the order of kits, instruments and layers the
    // same on every run.
    std::sort(files.begin(), files.end());

    // A single prefixed file switches the whole folder to splitting, and files without a known
    // prefix are then left out.
    const bool splitByPrefix = std::any_of(files.begin(), files.end(), [](const fs::path& file) {
        return !partOf(lowerCase(file.filename().string())).empty();
    });
    // "lmms/samples/drums" gives "drums" in "lmms", "sonic-pi/samples" gives "sonic-pi".
    const auto names = folderNames(folder);
    const std::string folderName = names.empty() ? std::string("samples") : names[0];
    const std::string parentName = names.size() > 1 ? names[1] : std::string();

    // Part name -> kit, in the order the parts first appear.
    std::vector<DrumKit> kits;
    // Holds indices rather than pointers, because kits may reallocate as it grows.
    std::map<std::string, std::size_t> kitOfPart;
    for (const auto& file : files)
    {
        std::string part;
        if (splitByPrefix)
        {
            part = partOf(lowerCase(file.filename().string()));
            if (part.empty())
                continue;
        }
        // If the part is new, kits.size() is the index its kit gets from the push_back below.
        // Without splitting, part stays empty and all files share one kit.
        auto [found, added] = kitOfPart.try_emplace(part, kits.size());
        if (added)
        {
            DrumKit kit;
            kit.folder = folder;
            if (splitByPrefix)
                kit.name = folderName + "/" + part;
            else
                kit.name = parentName.empty() ? folderName : parentName + "/" + folderName;
            kits.push_back(std::move(kit));
        }
        auto& kit = kits[found->second];

        const auto instrumentName = sampleInstrumentName(file);
        // Names are compared with case. "kick.wav" and "kick.flac" both give "kick" and become two
        // layers.
        auto instrument = std::find_if(kit.instruments.begin(), kit.instruments.end(),
                                       [&](const KitInstrument& i) { return i.name == instrumentName; });
        if (instrument == kit.instruments.end())
        {
            kit.instruments.push_back(KitInstrument { instrumentName, 1.0f, 1.0f, false, {} });
            // push_back may have moved the instruments, so the iterator is taken again.
            instrument = kit.instruments.end() - 1;
        }
        // Full velocity range for now; it stays so for an instrument with a single layer, even one
        // named "_soft".
        instrument->layers.push_back(KitLayer { file, 0.0f, 1.0f, 1.0f });
    }

    // A hard/soft pair splits the velocity range: soft below the middle.
    for (auto& kit : kits)
        for (auto& instrument : kit.instruments)
        {
            if (instrument.layers.size() < 2)
                continue;
            // By name "_hard" sorts before "_soft", so the soft layers are brought to the front
            // here. The stable sort leaves the others in file order: x, x_hard, x_soft becomes
            // x_soft, x, x_hard.
            std::stable_sort(instrument.layers.begin(), instrument.layers.end(),
                             [](const KitLayer& a, const KitLayer& b) {
                                 return endsWith(lowerCase(a.file.stem().string()), "_soft")
                                        && !endsWith(lowerCase(b.file.stem().string()), "_soft");
                             });
            // Equal shares from soft to hard: two layers get 0 to 0.5 and 0.5 to 1, three get a
            // third each.
            const float step = 1.0f / (float) instrument.layers.size();
            for (std::size_t i = 0; i < instrument.layers.size(); ++i)
            {
                instrument.layers[i].minVelocity = step * (float) i;
                instrument.layers[i].maxVelocity = step * (float) (i + 1);
            }
        }
    return kits;
}

std::vector<LoadedKit> loadSampleFolderKits(const fs::path& folder)
{
    std::vector<LoadedKit> loaded;
    for (const auto& kit : sampleFolderKits(folder))
    {
        auto kitLoaded = loadKit(kit);
        // All parts share one folder, so the folder name cannot tell them apart.
        kitLoaded.name = kit.name;
        // loadKit leaves out instruments it can't map to a stem or load, so a folder of other
        // sounds can come back with all stems empty.
        const bool mapsAnything = std::any_of(kitLoaded.stems.begin(), kitLoaded.stems.end(),
                                              [](const auto& instruments) { return !instruments.empty(); });
        if (mapsAnything)
            loaded.push_back(std::move(kitLoaded));
    }
    return loaded;
}
}
