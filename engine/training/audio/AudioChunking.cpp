/*
 * Converts between signals, chunk batches and the column layout that `fold` needs. `unfold` cuts
 * the signal, `merge` turns processed chunks back into columns, and the two merge functions weight
 * those columns before summing them. The sum is never normalised, so the windows passed in must
 * already add up to the wanted gain.
 */
#include "training/audio/AudioChunking.h"

namespace F = torch::nn::functional;

namespace pexora
{
namespace
{
// Block layout (rows, chunk_size, chunks) -> (rows, 1, 1, padded_length).
torch::Tensor overlapAdd(const torch::Tensor& blocks, int64_t padded_length, int64_t chunk_size, int64_t hop_size)
{
    // Samples covered by several chunks are added up: with chunk 4 and hop 2, sample 2 is the sum
    // of chunk 0's sample 2 and chunk 1's sample 0.
    return F::fold(blocks, F::FoldFuncOptions({ 1, padded_length }, { 1, chunk_size }).stride({ 1, hop_size }));
}
}

torch::Tensor unfold(const torch::Tensor& signal, int64_t n_items, int64_t n_channels, int64_t chunk_size,
                     int64_t hop_size)
{
    const auto blocks =
        F::unfold(signal.unsqueeze(-2), F::UnfoldFuncOptions({ 1, chunk_size }).stride({ 1, hop_size }));
    const auto n_chunks = blocks.size(2);
    // Either input shape holds its samples in the same order, so one view fits both. A length of
    // 10 with chunk 4 and hop 2 gives (10 - 4) / 2 + 1 = 4 chunks per item.
    return blocks.view({ n_items, n_channels, chunk_size, n_chunks })
        .permute({ 0, 3, 1, 2 })
        .reshape({ n_items * n_chunks, n_channels, chunk_size });
}

torch::Tensor merge(const torch::Tensor& chunks, int64_t n_items, int64_t n_channels, int64_t n_chunks,
                    int64_t chunk_size)
{
    return chunks.reshape({ n_items, n_chunks, n_channels, chunk_size })
        .permute({ 0, 2, 3, 1 })
        .reshape({ n_items * n_channels, chunk_size, n_chunks });
}

torch::Tensor merge_chunks_all(const torch::Tensor& chunks, int64_t n_items, int64_t n_channels, int64_t signal_length,
                               int64_t padded_length, int64_t n_chunks, int64_t chunk_size, int64_t hop_size,
                               std::pair<int64_t, int64_t> padding, const torch::Tensor& window, const torch::Tensor&,
                               const torch::Tensor&)
{
    auto blocks = merge(chunks, n_items, n_channels, n_chunks, chunk_size);
    blocks = (blocks * window.to(blocks.device()).view({ 1, chunk_size, 1 })).to(torch::kFloat32);
    auto signal = overlapAdd(blocks, padded_length, chunk_size, hop_size).view({ n_items, n_channels, padded_length });
    const auto [before, after] = padding;
    // Start padding goes first, then the tail added for tiling. A signal of 5 padded by 2 and 2
    // and tiled to 10 is cut to samples 2 to 7, of which the first 5 remain.
    signal = signal.slice(-1, before, padded_length - after);
    return signal.slice(-1, 0, signal_length);
}

torch::Tensor merge_chunks_edge(const torch::Tensor& chunks, int64_t n_items, int64_t n_channels, int64_t signal_length,
                                int64_t padded_length, int64_t n_chunks, int64_t chunk_size, int64_t hop_size,
                                std::pair<int64_t, int64_t>, const torch::Tensor& window,
                                const torch::Tensor& first_window, const torch::Tensor& last_window)
{
    auto blocks = merge(chunks, n_items, n_channels, n_chunks, chunk_size);
    // With one item or one channel the reshape in `merge` can return a view, so the weighting
    // would otherwise write into the input.
    if (blocks.is_alias_of(chunks))
        blocks = blocks.clone(); // weighted in place: never the caller's chunks
    // A lone chunk is both column 0 and column n_chunks - 1, so the branch below would weight it
    // twice.
    if (n_chunks == 1)
    {
        // Both of its sides are signal edges: neither may fade.
        const int64_t half = chunk_size / 2;
        // Both slices split at `half`, so an odd chunk still gets a full window: 5 samples take 2
        // weights from the first and 3 from the last.
        const auto lone = torch::cat({ first_window.slice(0, 0, half), last_window.slice(0, half) });
        blocks.mul_(lone.view({ 1, chunk_size, 1 }));
    }
    else
    {
        blocks.select(2, 0).mul_(first_window.view({ 1, chunk_size }));
        blocks.select(2, n_chunks - 1).mul_(last_window.view({ 1, chunk_size }));
        if (n_chunks > 2)
            blocks.slice(2, 1, n_chunks - 1).mul_(window.view({ 1, chunk_size, 1 }));
    }
    const auto signal =
        overlapAdd(blocks, padded_length, chunk_size, hop_size).view({ n_items, n_channels, padded_length });
    return signal.slice(-1, 0, signal_length);
}
}
