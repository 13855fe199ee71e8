/*
 * Finds a corpus's track folders and loads single stem files, turning a folder that can't be
 * opened or a wrong sample rate into an error that names the path.
 */
#include "training/data/CorpusFiles.h"

#include <algorithm>
#include <stdexcept>

#include "service/AudioFiles.h"
#include "training/data/NpyReader.h"

namespace pexora
{
std::vector<std::string> listTrackFolders(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        throw std::runtime_error("cannot list corpus folder " + folder.string() + ": " + error.message());
    std::vector<std::string> names;
    for (const auto& entry : entries)
    {
        const auto name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // With an error code, is_directory returns false instead of throwing, so an entry whose
        // type can't be read is skipped.
        std::error_code typeError;
        if (entry.is_directory(typeError))
            names.push_back(name);
    }
    // Directory iteration has no specified order; sorting keeps track positions repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

torch::Tensor readStemFile(const std::filesystem::path& path, bool use_array_file, int64_t sample_rate)
{
    // Arrays return before the rate check, so sample_rate has no effect on them.
    if (use_array_file)
        return readNpy(path);
    auto audio = readAudioFile(path);
    if (audio.sampleRate != sample_rate)
        throw std::runtime_error("stem file " + path.string() + " is at " + std::to_string(audio.sampleRate)
                                 + " Hz, the dataset at " + std::to_string(sample_rate) + " Hz");
    return audio.samples;
}
}
