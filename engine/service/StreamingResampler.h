#pragma once

#include <cstdint>

#include <torch/torch.h>

struct soxr;

namespace pexora
{
// Resamples every channel of a signal that arrives in pieces from one rate to
// another. The whole output has llround(input frames x toRate / fromRate)
// frames: what the filter still holds comes out of `finish`, cut or padded
// with silence to that length. Pieces give the same samples as the whole
// signal at once.
class StreamingResampler
{
public:
    StreamingResampler(int64_t channels, int64_t inputFrames, int fromRate, int toRate);
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler&) = delete;
    StreamingResampler& operator=(const StreamingResampler&) = delete;

    // The output for the next piece of channels x frames (host, float32).
    torch::Tensor process(const torch::Tensor& samples);
    // The rest of the output once every input frame was given.
    torch::Tensor finish();
    // The whole output's length.
    int64_t outputFrames() const { return outputLength; }

private:
    torch::Tensor run(const float* const* input, int64_t frames);

    soxr* resampler = nullptr;
    int64_t channels;
    int64_t outputLength;
    int64_t produced = 0;
    double ratio;
};
}
