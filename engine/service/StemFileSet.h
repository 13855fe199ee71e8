#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/ChunkedSeparation.h"
#include "service/StemFileWriter.h"
#include "service/StreamingResampler.h"

namespace pexora
{
// The stem files of one input file, written while the separation hands over
// its result: each stem is resampled to the output rate when it differs, its
// non-finite samples repaired (NaN becomes 0, an infinity the largest finite
// value of its sign; each kind reported once per stem) and appended to a
// temporary file. `commit` completes the files and puts them in place under
// "<stem>.wav" or "<stem>.flac"; a set dropped before that leaves no file.
class StemFileSet : public StemSink
{
public:
    StemFileSet(std::filesystem::path folder, StemFormat format, int resultRate, int outputRate,
                std::filesystem::path input);

    void begin(const std::vector<std::string>& stems, int64_t channels, int64_t length) override;
    void write(int64_t from, const torch::Tensor& piece) override;
    void commit();

private:
    struct Stem
    {
        std::string name;
        std::filesystem::path target;
        std::unique_ptr<StreamingResampler> resampler;
        std::unique_ptr<StemFileWriter> writer;
        bool nanReported = false;
        bool infinityReported = false;
    };
    void append(Stem& stem, torch::Tensor samples);

    std::filesystem::path folder;
    StemFormat format;
    int resultRate;
    int outputRate;
    std::filesystem::path input;
    std::vector<Stem> stems;
    int64_t next = 0;
};
}
