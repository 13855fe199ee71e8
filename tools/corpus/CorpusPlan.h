#pragma once

#include "corpus/Groove.h"
#include "corpus/StereoAudio.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace drumcorpus
{
// Which kits lead training grooves, which lend instruments to them, which
// are held out for validation (never heard in training), and which are kept
// for independent evaluation (heard neither in training nor in validation).
struct CorpusPlan
{
    std::vector<const LoadedKit*> trainingKits;
    std::vector<const LoadedKit*> lenders;
    std::vector<const LoadedKit*> validationKits;
    std::vector<const LoadedKit*> evaluationKits;
};

// True when `pattern` names the kit: its whole name, or the soundfont part of
// a soundfont kit's name ("TimGM6mb" names "TimGM6mb/Standard").
bool kitNameMatches(const std::string& kitName, const std::string& pattern);

// True when one of the held-out names names the kit.
bool isHeldOut(const std::string& kitName, const std::vector<std::string>& heldOut);

// Where a kit comes from: the soundfont of a soundfont kit, else the kit itself.
std::string kitSource(const std::string& kitName);

// Throws std::runtime_error when a held-out name matches no kit or a split is empty.
CorpusPlan planCorpus(const std::vector<LoadedKit>& kits, const std::vector<std::string>& heldOut);

enum class CorpusSplit
{
    training,
    validation,
    evaluation
};

// The groove with this index of a split; the same seed and index always give
// the same groove, whatever else is rendered. Validation grooves cycle
// through the held-out sources (a Hydrogen kit, or one soundfont's drum
// programs in turn) and use only their kit's own instruments.
// The held-out kit of validation groove `index`.
const LoadedKit* validationKit(const CorpusPlan& plan, int index);
// The same for evaluation grooves, which take the evaluation kits' sources in turn.
const LoadedKit* evaluationKit(const CorpusPlan& plan, int index);

Groove composeCorpusGroove(const CorpusPlan& plan, CorpusSplit split, std::uint64_t seed, int index, double seconds);

// Writes <folder>/mixture and one file per stem (stem file names), FLAC or WAV.
void writeGroove(const std::filesystem::path& folder, const RenderedGroove& groove, AudioFileFormat format);
}
