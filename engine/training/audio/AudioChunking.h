#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <utility>

namespace pexora
{
// Cutting a batch of multichannel signals into overlapping chunks and putting
// processed chunks back together by weighted overlap-add. Samples lie on the
// last axis.
//
// Chunk batch: (items * chunks, channels, chunk_size); row i * chunks + k is
// chunk k of signal i (samples k * hop_size ... + chunk_size - 1).
// Block layout: (items * channels, chunk_size, chunks), one column per chunk.

// signal: (items, channels, length), or the same data as (items * channels, 1,
// length); both give the same chunks. Samples after the last whole chunk
// belong to no chunk.
torch::Tensor unfold(const torch::Tensor& signal, int64_t n_items, int64_t n_channels, int64_t chunk_size,
                     int64_t hop_size);

// Chunk batch to block layout.
torch::Tensor merge(const torch::Tensor& chunks, int64_t n_items, int64_t n_channels, int64_t n_chunks,
                    int64_t chunk_size);

// Weights every chunk by `window`, overlap-adds in float32, drops `padding`
// (start, end) and returns (items, channels, signal_length) in float32.
// first_window and last_window are not used (the two merges share one list).
torch::Tensor merge_chunks_all(const torch::Tensor& chunks, int64_t n_items, int64_t n_channels, int64_t signal_length,
                               int64_t padded_length, int64_t n_chunks, int64_t chunk_size, int64_t hop_size,
                               std::pair<int64_t, int64_t> padding, const torch::Tensor& window,
                               const torch::Tensor& first_window, const torch::Tensor& last_window);

// Weights the first chunk of every signal by first_window, the last by
// last_window and the ones between by `window`; a lone chunk lies at both
// ends, so it takes first_window's first half and last_window's second half.
// Overlap-adds in the chunks' own element type and returns (items, channels,
// signal_length). `padding` is not used: only the end was padded.
torch::Tensor merge_chunks_edge(const torch::Tensor& chunks, int64_t n_items, int64_t n_channels, int64_t signal_length,
                                int64_t padded_length, int64_t n_chunks, int64_t chunk_size, int64_t hop_size,
                                std::pair<int64_t, int64_t> padding, const torch::Tensor& window,
                                const torch::Tensor& first_window, const torch::Tensor& last_window);
}
