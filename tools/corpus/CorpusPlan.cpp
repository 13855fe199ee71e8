/*
 * Divides the loaded kits between training and validation, then composes single grooves from that
 * division and writes them out. Kit names carry the grouping: the text before the first slash is
 * the source, and a held-out pattern covers either one kit or everything below it. A plan holds
 * pointers to kits owned by the caller, so those must stay in place while grooves are composed.
 */
#include "corpus/CorpusPlan.h"

#include <algorithm>
#include <stdexcept>

namespace drumcorpus
{
bool kitNameMatches(const std::string& kitName, const std::string& pattern)
{
    if (kitName == pattern)
        return true;
    // The slash is required so that a pattern covers whole name parts: "Rock" matches "Rock/000"
    // but not "Rocket". The size test comes first to keep the index in range.
    return kitName.size() > pattern.size() && kitName.compare(0, pattern.size(), pattern) == 0
           && kitName[pattern.size()] == '/';
}

bool isHeldOut(const std::string& kitName, const std::vector<std::string>& heldOut)
{
    return std::any_of(heldOut.begin(), heldOut.end(),
                       [&](const std::string& name) { return kitNameMatches(kitName, name); });
}

std::string kitSource(const std::string& kitName)
{
    // Without a slash, find returns npos and the whole name is the source.
    return kitName.substr(0, kitName.find('/'));
}

CorpusPlan planCorpus(const std::vector<LoadedKit>& kits, const std::vector<std::string>& heldOut)
{
    CorpusPlan plan;
    // A pattern that matches nothing is an error; otherwise a misspelt name would leave its kit in
    // training unnoticed.
    for (const auto& name : heldOut)
        if (std::none_of(kits.begin(), kits.end(),
                         [&](const LoadedKit& kit) { return kitNameMatches(kit.name, name); }))
            throw std::runtime_error("held-out kit not found: " + name);
    for (const auto& kit : kits)
    {
        if (isHeldOut(kit.name, heldOut))
        {
            // A held-out kit that is no drum kit is left out of every list, so it cannot lend
            // sounds to training either.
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

namespace
{
const LoadedKit* kitInTurn(const std::vector<const LoadedKit*>& kits, int index)
{
    // Sources in turn (a Hydrogen kit, or all drum programs of one soundfont),
    // then the kits of the source in turn.
    std::vector<std::vector<const LoadedKit*>> sources;
    // Runs parallel to sources, in order of first appearance, so the turn order follows the order
    // of the kits.
    std::vector<std::string> names;
    for (const auto* kit : kits)
    {
        const auto name = kitSource(kit->name);
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end())
        {
            names.push_back(name);
            sources.push_back({ kit });
        }
        else
            sources[(std::size_t)(found - names.begin())].push_back(kit);
    }
    // With source A of one kit and B of three, indices 0 to 5 give A, B0, A, B1, A, B2, and 7
    // returns to B0. A source with many programs thus gets no more turns than a single kit. The
    // list must not be empty, or the modulo divides by zero; composeCorpusGroove checks this
    // first.
    const auto& source = sources[(std::size_t) index % sources.size()];
    return source[((std::size_t) index / sources.size()) % source.size()];
}
}

const LoadedKit* validationKit(const CorpusPlan& plan, int index)
{
    return kitInTurn(plan.validationKits, index);
}

const LoadedKit* evaluationKit(const CorpusPlan& plan, int index)
{
    return kitInTurn(plan.evaluationKits, index);
}

Groove composeCorpusGroove(const CorpusPlan& plan, CorpusSplit split, std::uint64_t seed, int index, double seconds)
{
    // Separate streams per split, so adding training grooves never changes
    // validation ones; evaluation's stream lies apart from every seed's two.
    const std::uint64_t stream = split == CorpusSplit::training     ? seed * 2
                                 : split == CorpusSplit::validation ? seed * 2 + 1
                                                                    : ~(seed * 2 + 1);
    auto random = CorpusRandom::forItem(stream, (std::uint64_t) index);
    GrooveSources sources;
    if (split == CorpusSplit::validation)
    {
        if (plan.validationKits.empty())
            throw std::runtime_error("no held-out drum kit for validation");
        // Chosen by index without a random draw, and no lenders are set, so training kits are not
        // offered to a validation groove.
        sources.kit = validationKit(plan, index);
    }
    else if (split == CorpusSplit::evaluation)
    {
        if (plan.evaluationKits.empty())
            throw std::runtime_error("no drum kit for evaluation");
        sources.kit = evaluationKit(plan, index);
    }
    else
    {
        // The first draw from the groove's stream; composeGroove continues from there, so moving
        // or adding a draw changes every training groove of a seed.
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
        writeStereo(folder / (stemNames()[(std::size_t) stem] + extension), groove.stems[(std::size_t) stem], format);
}
}
