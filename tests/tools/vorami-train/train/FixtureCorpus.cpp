/*
 * Builds a small rendered corpus in a temporary folder on the first call and hands back the same
 * path afterwards. Two fixture kits are written and loaded, the plan holds kit B out, and each
 * split's grooves are composed, rendered and saved in numbered folders.
 */
#include "FixtureCorpus.h"

#include "common/FixtureKits.h"

#include "common/TestSandbox.h"
#include "corpus/CorpusPlan.h"
#include "corpus/KitLibrary.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

const std::filesystem::path& fixtureCorpus()
{
    // The lambda runs once, when the static is initialised; if it throws, the next call builds
    // again.
    static const std::filesystem::path folder = [] {
        using namespace drumcorpus;
        const auto root = testing_sandbox::makeTempFolder("corpus");
        const std::vector<std::string> names { "Kick", "Snare", "Closed HH", "Tom Hi", "Ride", "Crash", "Cowbell" };
        std::vector<LoadedKit> kits;
        kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root / "kits", "A", names, 1))));
        kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root / "kits", "B", names, 2))));
        const auto plan = planCorpus(kits, { "B" });
        const auto render = [&](CorpusSplit split, const char* splitFolder, int count) {
            for (int i = 0; i < count; ++i)
            {
                // Index 2 gives "00002": five digits and the terminator, six of the eight bytes.
                char name[8];
                std::snprintf(name, sizeof name, "%05d", i);
                const auto groove = composeCorpusGroove(plan, split, 1, i, 1.0);
                writeGroove(root / splitFolder / name, renderGroove(groove), AudioFileFormat::flac24);
                // An ofstream creates no folders, so this has to follow writeGroove.
                std::ofstream(root / splitFolder / name / "kit.txt") << groove.kitName << "\n";
            }
        };
        render(CorpusSplit::training, "training", 3);
        render(CorpusSplit::validation, "validation", 2);
        return root;
    }();
    return folder;
}
