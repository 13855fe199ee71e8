#include "corpus/StemMapping.h"

#include "corpus/LowerCase.h"
#include "corpus/StemNames.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace drumcorpus
{
namespace
{
// Marks a keyword that names no drum, so the shorter keywords inside it do
// not count ("ahh", STK's sung vowel, holds "hh"; a metronome's click is no drum).
constexpr int noStem = -1;

// Says only that the instrument is a cymbal: it counts when no keyword names
// which one ("Cymbal_Ride_1" is a ride).
const std::string genericCymbal = "cymbal";

// Drum-kit instrument names first, then names of one-shot sample files.
const std::vector<std::pair<std::string, int>>& keywords()
{
    static const std::vector<std::pair<std::string, int>> table {
        { "kick", kick },       { "bass drum", kick },   { "bassdrum", kick },   { "snare", snare },
        { "stick", snare },     { "rim", snare },        { "hh", hh },           { "hat", hh },
        { "tom", toms },        { "ride", ride },        { "crash", crash },     { "china", crash },
        { "splash", crash },    { "tombourine", other }, { "clap", other },      { "cowbell", other },
        { "tamb", other },      { "agogo", other },      { "conga", other },     { "bongo", other },
        { "cajon", other },     { "maraca", other },     { "snap", other },      { "clave", other },
        { "woodblock", other }, { "waterglass", other }, { "djembe", other },    { "sangban", other },
        { "dununba", other },   { "kenkeni", other },    { "zap", other },       { "fx", other },
        { "whistle", other },   { "shaker", other },     { "drum 1", other },    { "drum 2", other },
        { "click", other },     { "bd_", kick },         { "drum_bass", kick },  { "nasty_bass", kick },
        { "sn_", snare },       { "snardrum", snare },   { "drum_roll", snare }, { "cymbal_closed", hh },
        { "cymbal_open", hh },  { "cymbal_pedal", hh },  { "tabla", other },     { "triangle", other },
        { "wood", other },      { "clav", other },       { "ahh", noStem },      { "metronome", noStem },
    };
    return table;
}
}

std::optional<int> stemForInstrument(const std::string& instrumentName)
{
    const std::string name = lowerCase(instrumentName);
    // Hydrogen kits also carry whole loops as "instruments".
    if (name.rfind("sample:", 0) == 0)
        return std::nullopt;

    std::size_t bestPosition = std::string::npos;
    std::size_t bestLength = 0;
    std::optional<int> best;
    for (const auto& [keyword, stem] : keywords())
    {
        const auto position = name.find(keyword);
        if (position == std::string::npos)
            continue;
        if (position < bestPosition || (position == bestPosition && keyword.size() > bestLength))
        {
            bestPosition = position;
            bestLength = keyword.size();
            best = stem;
        }
    }
    if (best == noStem)
        return std::nullopt;
    if (!best && name.find(genericCymbal) != std::string::npos)
        return crash;
    return best;
}
}
