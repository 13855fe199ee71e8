/*
 * Gathers Hydrogen kits, soundfont drum programs and one-shot sample folders into one flat list of
 * loaded kits, and turns comma-separated source names into vectors and back. The list keeps a
 * fixed order: kit folders sorted by path, then soundfonts, then sample folders, the last two in
 * the order of the options.
 */
#include "corpus/CorpusSources.h"

#include "corpus/LowerCase.h"
#include "corpus/SampleFolderKit.h"
#include "corpus/SoundFontKit.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace drumcorpus
{
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

std::string joinList(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

bool isReservedSoundFont(const fs::path& file)
{
    std::error_code ec;
    // Links are resolved first, so an alias is judged by its target's name. If resolving fails,
    // the name as given is tested instead of throwing.
    const auto resolved = fs::weakly_canonical(file, ec);
    const auto name = lowerCase((ec ? file : resolved).filename().string());
    return name.find("fluidr3") != std::string::npos || name.find("musescore_general") != std::string::npos;
}

std::vector<LoadedKit> loadSourceKits(const SourceOptions& options, const std::function<void(const LoadedKit&)>& loaded)
{
    const auto report = [&](const LoadedKit& kit) {
        if (loaded)
            loaded(kit);
    };
    if (!fs::is_directory(options.kitsFolder))
        throw std::runtime_error("no kits folder at " + options.kitsFolder.string());
    std::vector<fs::path> kitFolders;
    for (const auto& entry : fs::directory_iterator(options.kitsFolder))
        if (entry.is_directory() && fs::exists(entry.path() / "drumkit.xml"))
            kitFolders.push_back(entry.path());
    // Directory iteration order is unspecified and kits are later picked by index, so without the
    // sort one seed could give different grooves on two machines.
    std::sort(kitFolders.begin(), kitFolders.end());

    std::vector<LoadedKit> kits;
    for (const auto& folder : kitFolders)
    {
        kits.push_back(loadKit(loadDrumKit(folder)));
        report(kits.back());
    }
    for (const auto& file : options.soundFonts)
    {
        if (isReservedSoundFont(file))
            throw std::runtime_error(file + " is kept for independent evaluation, never for training or validation");
        for (auto& kit : loadSoundFontKits(file))
        {
            // Reported before the move, which would leave the callback a moved-from kit.
            report(kit);
            kits.push_back(std::move(kit));
        }
    }
    for (const auto& folder : options.sampleKits)
    {
        if (!fs::is_directory(folder))
            continue;
        for (auto& kit : loadSampleFolderKits(folder))
        {
            report(kit);
            kits.push_back(std::move(kit));
        }
    }
    return kits;
}
}
