/*
 * Writes small audio and array files whose samples follow a known ramp, so the expected value at a
 * sample can be computed instead of stored. The .npy writer assembles its container byte by byte,
 * leaving type, shape, order and version to the caller; the stem writer feeds it a float ramp. The
 * right channel is the negated left, which makes swapped channels visible.
 */
#include "TrainingFixtures.h"

#include <fstream>

#include "common/TestSandbox.h"
#include "service/AudioFiles.h"

namespace training_fixtures
{
std::filesystem::path freshFolder(const std::string& prefix)
{
    return testing_sandbox::makeTempFolder(prefix);
}

void writeWav(const std::filesystem::path& path, int64_t samples, int rate, double ramp)
{
    std::filesystem::create_directories(path.parent_path());
    // The wrap makes these files differ from writeNpyStem at the edges: with a ramp of 0, sample
    // 512 reaches 0.5 and is stored as -0.5 here, but stays 0.5 there.
    auto left = torch::arange(samples, torch::kFloat) / 1024.0f + static_cast<float>(ramp);
    // Keep within full scale: wrap into [-0.5, 0.5).
    left = torch::remainder(left + 0.5f, 1.0f) - 0.5f;
    writeStemFile(path, torch::stack({ left, -left }), rate, pexora::StemFormat::Wav);
}

void writeNpy(const std::filesystem::path& path, const std::string& descr, const std::string& shape, const void* data,
              size_t bytes, bool fortran, int version)
{
    std::filesystem::create_directories(path.parent_path());
    std::string header =
        "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': " + shape + ", }";
    // Bytes before the header text: 6 of magic, 2 of version, then a length field of 2 bytes in
    // version 1 and 4 otherwise.
    const size_t prefix = version == 1 ? 10 : 12;
    // Pads so the data starts at a multiple of 64; the 1 counts the newline added afterwards. A
    // 60-character version 1 header gives 71, so 57 spaces bring it to 128.
    while ((prefix + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::ofstream file(path, std::ios::binary);
    file.write("\x93NUMPY", 6);
    const char versionBytes[2] = { static_cast<char>(version), 0 };
    file.write(versionBytes, 2);
    const auto length = header.size();
    if (version == 1)
    {
        const char len[2] = { static_cast<char>(length & 0xff), static_cast<char>(length >> 8) };
        file.write(len, 2);
    }
    else
    {
        const char len[4] = { static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff), 0, 0 };
        file.write(len, 4);
    }
    file << header;
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

void writeNpyStem(const std::filesystem::path& path, int64_t samples, double ramp)
{
    const auto left = torch::arange(samples, torch::kFloat) / 1024.0f + static_cast<float>(ramp);
    // writeNpy copies raw memory, so the values must lie as the shape says: the whole left
    // channel, then the whole right one.
    const auto data = torch::stack({ left, -left }).contiguous();
    writeNpy(path, "<f4", "(2, " + std::to_string(samples) + ")", data.data_ptr<float>(),
             static_cast<size_t>(data.numel()) * sizeof(float));
}

void makeFolders(const std::filesystem::path& parent, const std::vector<std::string>& names)
{
    for (const auto& name : names)
        std::filesystem::create_directories(parent / name);
}

double stemAt(const pexora::TrackExample& item, const std::string& stem, int64_t sample)
{
    return pexora::namedTensor(item.stem_audio, stem, "item")[0][sample].item<double>();
}

YAML::Node yaml(const std::string& text)
{
    return YAML::Load(text);
}
}
