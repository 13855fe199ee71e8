#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <string>
#include <vector>

namespace drumtraining
{
// One split of the rendered corpus (training/ or validation/): a folder per
// groove holding the mixture and one stereo file per stem, at 44.1 kHz.
class CorpusReader
{
public:
    // Throws std::runtime_error when the folder holds no groove.
    explicit CorpusReader(const std::filesystem::path& splitFolder);

    std::size_t size() const { return grooves.size(); }
    const std::filesystem::path& groove(std::size_t index) const { return grooves[index]; }
    int64_t frames(std::size_t index) const { return grooveFrames[index]; }
    // The kit that leads the groove (its kit.txt), empty when not recorded.
    std::string kitName(std::size_t index) const;

    // stems x 2 x frames, the stems in the fixed order; frames past the end are zero.
    torch::Tensor readStems(std::size_t index, int64_t offset, int64_t frames) const;
    // One stem, 2 x frames.
    torch::Tensor readStem(std::size_t index, int stem, int64_t offset, int64_t frames) const;
    // 2 x frames of the whole groove.
    torch::Tensor readMixture(std::size_t index) const;

    // Opens every groove's mixture and stem files: throws with a plain
    // message naming the first that is missing, unreadable or not stereo at
    // the corpus rate (which would otherwise fail at the step that first
    // draws it).
    void checkFiles() const;
    // The stems that are silent in every groove (decoding each stem's files
    // only until one sounds).
    std::vector<int> silentStems() const;

private:
    std::vector<std::filesystem::path> grooves;
    std::vector<int64_t> grooveFrames;
    std::string extension;
};

// 2 x frames from an audio file at the corpus rate, starting at offset.
torch::Tensor readStereoFrames(const std::filesystem::path& file, int64_t offset, int64_t frames);
}
