/*
 * Writes the separated stems of one input file as they arrive, one file per stem. begin opens a
 * writer, and a resampler if needed, for each stem; write takes consecutive pieces and passes each
 * stem's part through resampling and repair to its writer; commit drains the resamplers, completes
 * the files and then puts them in place. The running frame position links the calls and rejects
 * gaps, repeats and reordering.
 */
#include "service/StemFileSet.h"

#include <cmath>
#include <stdexcept>

#include "models/common/CallerModeParallel.h"
#include "service/EngineLog.h"

namespace pexora
{
namespace
{
// One read of channels x frames float32 samples, however strided, without
// a mask as large as the samples.
bool allFinite(const torch::Tensor& samples)
{
    // Reads through a raw pointer, so the samples must be in host memory.
    const float* base = samples.data_ptr<float>();
    for (int64_t c = 0; c < samples.size(0); ++c)
    {
        const float* row = base + c * samples.stride(0);
        bool finite = true;
        for (int64_t t = 0, n = samples.size(1), stride = samples.stride(1); t < n; ++t)
            finite &= std::isfinite(row[t * stride]);
        if (!finite)
            return false;
    }
    return true;
}
}

StemFileSet::StemFileSet(std::filesystem::path folder_, StemFormat format_, int resultRate_, int outputRate_,
                         std::filesystem::path input_)
    : folder(std::move(folder_)), format(format_), resultRate(resultRate_), outputRate(outputRate_),
      input(std::move(input_))
{
}

void StemFileSet::begin(const std::vector<std::string>& names, int64_t channels, int64_t length)
{
    // Dropping the old stems destroys their writers, which delete temporary files not yet
    // committed.
    stems.clear();
    stems.reserve(names.size());
    for (const auto& name : names)
    {
        Stem stem;
        stem.name = name;
        stem.target = folder / (name + (format == StemFormat::Flac ? ".flac" : ".wav"));
        if (resultRate != outputRate)
            stem.resampler = std::make_unique<StreamingResampler>(channels, length, resultRate, outputRate);
        stem.writer = std::make_unique<StemFileWriter>(stem.target, channels, outputRate, format);
        stems.push_back(std::move(stem));
    }
    next = 0;
}

void StemFileSet::write(int64_t from, const torch::Tensor& piece)
{
    // Positions count frames before resampling: after pieces of 1000 and 500 frames the next must
    // start at 1500. The first axis of the piece must have one entry per stem.
    if (from != next || piece.size(0) != static_cast<int64_t>(stems.size()))
        throw std::logic_error("stem pieces out of order");
    // The stems' files are independent: each compute thread converts and
    // writes whole stems, instead of every small step of every stem starting
    // all threads while the network waits.
    parallelForInCallerModes(0, static_cast<int64_t>(stems.size()), 1, [&](int64_t first, int64_t last) {
        for (int64_t k = first; k < last; ++k)
        {
            // Each index goes to one thread, so a stem's resampler, writer and report flags need
            // no lock.
            auto& stem = stems[static_cast<size_t>(k)];
            auto samples = piece[k];
            if (stem.resampler)
                samples = stem.resampler->process(samples);
            append(stem, samples);
        }
    });
    next += piece.size(-1);
}

void StemFileSet::append(Stem& stem, torch::Tensor samples)
{
    // One pass over the samples when all are finite, as nearly always.
    if (samples.scalar_type() == torch::kFloat32 && samples.dim() == 2 && allFinite(samples))
    {
        stem.writer->write(samples);
        return;
    }
    // Finite samples of another type or shape also get here; they pass both tests and are written
    // unchanged.
    if (samples.isnan().any().item<bool>())
    {
        if (!stem.nanReported)
            printLine("NaN found in stem " + stem.name + " of " + input.string() + "; replaced");
        stem.nanReported = true;
        samples = torch::nan_to_num(samples, 0.0);
    }
    if (samples.isinf().any().item<bool>())
    {
        if (!stem.infinityReported)
            printLine("Infinity found in stem " + stem.name + " of " + input.string() + "; replaced");
        stem.infinityReported = true;
        samples = torch::nan_to_num(samples, 0.0);
    }
    stem.writer->write(samples);
}

void StemFileSet::commit()
{
    for (auto& stem : stems)
    {
        if (stem.resampler)
        {
            printLine("Resampling " + stem.name + " from " + std::to_string(resultRate) + " Hz to "
                      + std::to_string(outputRate) + " Hz");
            // The resampler's remaining output goes through the same repair as the pieces did.
            append(stem, stem.resampler->finish());
        }
        printLine("Writing " + stem.name + " to " + stem.target.string()
                  + (format == StemFormat::Flac ? " (FLAC)" : " (WAV)"));
        stem.writer->finish();
    }
    // Renaming starts only after every file was completed, so a failure while finishing one puts
    // no new stem under its final name.
    for (auto& stem : stems)
        stem.writer->commit();
}
}
