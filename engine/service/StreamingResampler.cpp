/*
 * Drives one soxr stream through a single loop, `run`, which both `process` and `finish` call. The
 * constructor fixes the total length, and `produced` counts the frames handed out so far, so no
 * call can return more than remains. `process` must see the pieces in order because the filter
 * state carries over between calls. `finish` comes last: its null input tells soxr that the signal
 * has ended.
 */
#include "service/StreamingResampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/SampleRates.h"

namespace pexora
{
StreamingResampler::StreamingResampler(int64_t channels_, int64_t inputFrames, int fromRate, int toRate)
    : channels(channels_), ratio(static_cast<double>(toRate) / fromRate)
{
    if (fromRate < minSampleRate || fromRate > maxSampleRate || toRate < minSampleRate || toRate > maxSampleRate)
        throw std::runtime_error("cannot resample from " + std::to_string(fromRate) + " to " + std::to_string(toRate)
                                 + " Hz: rates must lie from " + std::to_string(minSampleRate) + " to "
                                 + std::to_string(maxSampleRate) + " Hz");
    // Computed from the whole signal, since rounding each piece would let errors add up: 1000
    // frames from 44100 to 48000 Hz are 1088.4, so 1088.
    outputLength = static_cast<int64_t>(std::llround(static_cast<double>(inputFrames) * toRate / fromRate));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    resampler = soxr_create(fromRate, toRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    if (error != nullptr)
        throw std::runtime_error(std::string("resampling failed: ") + error);
}

StreamingResampler::~StreamingResampler()
{
    soxr_delete(resampler);
}

torch::Tensor StreamingResampler::process(const torch::Tensor& samples)
{
    // `input` must outlive the `run` call, because `planes` holds bare pointers into its storage.
    const auto input = samples.to(torch::kCPU, torch::kFloat32).contiguous();
    std::vector<const float*> planes(static_cast<size_t>(channels));
    for (int64_t c = 0; c < channels; ++c)
        planes[static_cast<size_t>(c)] = input[c].data_ptr<float>();
    return run(planes.data(), input.size(1));
}

torch::Tensor StreamingResampler::finish()
{
    auto rest = run(nullptr, 0);
    // An empty signal gives nothing; the filter may also end a sample short.
    if (produced < outputLength)
    {
        rest = torch::cat({ rest, torch::zeros({ channels, outputLength - produced }, torch::kFloat32) }, 1);
        produced = outputLength;
    }
    return rest;
}

// Feeds `frames` frames of every channel (none, and the end of the input,
// when `input` is null) and collects what comes out, up to the whole
// output's length.
torch::Tensor StreamingResampler::run(const float* const* input, int64_t frames)
{
    // Room for the piece's own output plus 4096 frames the filter may still release: 1000 frames
    // from 44100 to 48000 Hz give 1089 + 4096 = 5185. A flush has just the 4096 and loops until it
    // is empty.
    const auto room = static_cast<int64_t>(std::ceil(static_cast<double>(frames) * ratio)) + 4096;
    std::vector<torch::Tensor> pieces;
    std::vector<const float*> in(static_cast<size_t>(channels));
    std::vector<float*> out(static_cast<size_t>(channels));
    int64_t consumed = 0;
    for (;;)
    {
        auto block = torch::empty({ channels, room }, torch::kFloat32);
        for (int64_t c = 0; c < channels; ++c)
        {
            out[static_cast<size_t>(c)] = block[c].data_ptr<float>();
            if (input != nullptr)
                in[static_cast<size_t>(c)] = input[c] + consumed;
        }
        size_t used = 0, made = 0;
        const soxr_error_t error =
            soxr_process(resampler, input != nullptr ? in.data() : nullptr, static_cast<size_t>(frames - consumed),
                         input != nullptr ? &used : nullptr, out.data(), static_cast<size_t>(room), &made);
        if (error != nullptr)
            throw std::runtime_error(std::string("resampling failed: ") + error);
        consumed += static_cast<int64_t>(used);
        // Frames past the promised length are dropped here, so `kept` falls to 0 once the output
        // is complete.
        const int64_t kept = std::min<int64_t>(static_cast<int64_t>(made), outputLength - produced);
        if (kept > 0)
            pieces.push_back(block.narrow(1, 0, kept));
        produced += kept;
        // A completely filled block may mean that more output is waiting, so a piece is done when
        // its input is used up and the block has space left. A flush has no input to count and
        // ends when a call makes nothing.
        const bool drained = input != nullptr ? consumed == frames && static_cast<int64_t>(made) < room : made == 0;
        if (drained || produced == outputLength)
            break;
    }
    if (pieces.empty())
        return torch::zeros({ channels, 0 }, torch::kFloat32);
    // A narrowed block keeps the row stride of the full room, so a single piece is packed before
    // it is returned.
    return pieces.size() == 1 ? pieces.front().contiguous() : torch::cat(pieces, 1);
}
}
