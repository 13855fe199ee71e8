#pragma once

#include "models/bandsplit/SeparatorBatch.h"

#include <torch/torch.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace pexora
{
// Runs a model over block of at most batch_size consecutive chunk rows and
// returns stem name -> tensor of the block's shape.
using ChunkModel = std::function<NamedTensors(const torch::Tensor& chunks)>;

// Runs a separation model over signals longer than one model call: cuts them
// into overlapping chunks, calls the model on groups of chunks and puts every
// stem back together by windowed overlap-add at the input's length. The
// subclasses decide the window and whether both ends are padded.
class BaseFader : public torch::nn::Module
{
public:
    BaseFader(double chunk_size_second, double hop_size_second, int64_t sample_rate, bool pad_ends, int64_t batch_size);

    // Pads the signal (both ends when pad_ends, then the tail so the chunks
    // tile it exactly); returns (padded, n_chunks). At least one chunk, also
    // for a signal shorter than one.
    std::pair<torch::Tensor, int64_t> prepare(const torch::Tensor& audio) const;

    // audio: items x channels x samples. Returns stem name -> merged signal
    // (items x channels x samples, the input's element type and device), stems
    // in the order the model first returned them.
    NamedTensors forward(const torch::Tensor& audio, const ChunkModel& model_fn);
    NamedTensors operator()(const torch::Tensor& audio, const ChunkModel& model_fn) { return forward(audio, model_fn); }

    int64_t chunk_size;
    int64_t hop_size;
    int64_t overlap_size;
    bool pad_ends;
    int64_t batch_size;
    torch::Tensor window;
    std::pair<int64_t, int64_t> padding { 0, 0 };
    std::optional<torch::Tensor> first_window;
    std::optional<torch::Tensor> last_window;
};

// Linear cross-fades over the overlap (at most half a chunk); without end
// padding the first and last chunk keep their outer side flat. The fade-in
// and fade-out of neighbouring chunks sum to one.
class LinearFader : public BaseFader
{
public:
    LinearFader(double chunk_size_second, double hop_size_second, int64_t sample_rate, bool pad_ends = false,
                int64_t batch_size = 1);
};

// A named window function (hann, hamming, blackman, bartlett; periodic)
// divided by chunk_size / (2 hop_size); both ends always padded. The chunk
// must hold an even number of hops.
class OverlapAddFader : public BaseFader
{
public:
    OverlapAddFader(const std::string& window_type, double chunk_size_second, double hop_size_second,
                    int64_t sample_rate, int64_t batch_size = 1);

    double overlap_gain;
};
}
