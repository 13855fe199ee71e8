#include "corpus/CorpusPlan.h"

#include <algorithm>
#include <stdexcept>

namespace drumcorpus
{
CorpusPlan planCorpus(const std::vector<LoadedKit>& kits, const std::vector<std::string>& heldOut)
{
    CorpusPlan plan;
    for (const auto& name : heldOut)
        if (std::none_of(kits.begin(), kits.end(), [&](const LoadedKit& kit) { return kit.name == name; }))
            throw std::runtime_error("held-out kit not found: " + name);
    for (const auto& kit : kits)
    {
        const bool held = std::find(heldOut.begin(), heldOut.end(), kit.name) != heldOut.end();
        if (held)
        {
            if (kit.isDrumKit())
                plan.validationKits.push_back(&kit);
            continue;
        }
        plan.lenders.push_back(&kit);
        if (kit.isDrumKit())
            plan.trainingKits.push_back(&kit);
    }
    if (plan.trainingKits.empty())
        throw std::runtime_error("no drum kit left for training");
    return plan;
}

Groove composeCorpusGroove(const CorpusPlan& plan, CorpusSplit split, std::uint64_t seed, int index, double seconds)
{
    const bool validation = split == CorpusSplit::validation;
    // Separate streams per split, so adding training grooves never changes validation ones.
    auto random = CorpusRandom::forItem(seed * 2 + (validation ? 1 : 0), (std::uint64_t)index);
    GrooveSources sources;
    if (validation)
    {
        if (plan.validationKits.empty())
            throw std::runtime_error("no held-out drum kit for validation");
        sources.kit = plan.validationKits[(std::size_t)index % plan.validationKits.size()];
    }
    else
    {
        sources.kit = random.pick(plan.trainingKits);
        sources.lenders = plan.lenders;
    }
    return composeGroove(random, sources, seconds);
}

void writeGroove(const std::filesystem::path& folder, const RenderedGroove& groove, AudioFileFormat format)
{
    std::filesystem::create_directories(folder);
    const std::string extension = format == AudioFileFormat::flac24 ? ".flac" : ".wav";
    writeStereo(folder / ("mixture" + extension), groove.mixture, format);
    for (int stem = 0; stem < stemCount; ++stem)
        writeStereo(folder / (stemNames()[(std::size_t)stem] + extension), groove.stems[(std::size_t)stem], format);
}
}
