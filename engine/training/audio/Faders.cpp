/*
 * Carries a signal through padding, chunking, the model and the overlap-add merge. The base class
 * does all the work in `forward`, while the subclass constructors supply the window and padding it
 * reads, so a bare base object has no window to merge with. Chunks and results stay on the CPU and
 * only the block being processed moves to the input's device. Each stem collects its predictions
 * in a tensor shaped like the chunk batch, which is then merged as a whole.
 */
#include "training/audio/Faders.h"

#include "training/audio/AudioChunking.h"

#include <stdexcept>

namespace F = torch::nn::functional;

namespace pexora
{
namespace
{
int64_t faderSamples(double seconds, int64_t sample_rate)
{
    // The cast drops the fraction: 0.5 s at 44101 Hz is 22050 samples, not 22051.
    return static_cast<int64_t>(seconds * static_cast<double>(sample_rate));
}

void requireFader(bool condition, const std::string& what)
{
    if (!condition)
        throw std::invalid_argument("fader: " + what);
}

torch::Tensor faderWindow(const std::string& type, int64_t length)
{
    // The `true` passed below asks for periodic windows. Periodic Hann windows shifted by half
    // their length add up to exactly one, which symmetric ones do not.
    const auto options = torch::TensorOptions().dtype(torch::kFloat32);
    if (type == "hann")
        return torch::hann_window(length, true, options);
    if (type == "hamming")
        return torch::hamming_window(length, true, options);
    if (type == "blackman")
        return torch::blackman_window(length, true, options);
    if (type == "bartlett")
        return torch::bartlett_window(length, true, options);
    throw std::invalid_argument("fader: unknown window_type \"" + type + "\" (hann, hamming, blackman, bartlett)");
}
}

// `overlap_size` is computed from the two members before it, so they must stay declared ahead of
// it. The checks run before any subclass constructor body, which can therefore divide by the hop.
BaseFader::BaseFader(double chunk_size_second, double hop_size_second, int64_t sample_rate, bool pad_ends_,
                     int64_t batch_size_)
    : chunk_size(faderSamples(chunk_size_second, sample_rate)), hop_size(faderSamples(hop_size_second, sample_rate)),
      overlap_size(chunk_size - hop_size), pad_ends(pad_ends_), batch_size(batch_size_)
{
    requireFader(hop_size >= 1, "the hop must be at least one sample (" + std::to_string(hop_size) + ")");
    requireFader(chunk_size >= hop_size, "the chunk (" + std::to_string(chunk_size)
                                             + " samples) must not be shorter than the hop (" + std::to_string(hop_size)
                                             + ")");
    // A batch size of 0 would keep the loop over the rows in `forward` from advancing.
    requireFader(batch_size >= 1, "batch_size must be at least 1");
}

std::pair<torch::Tensor, int64_t> BaseFader::prepare(const torch::Tensor& audio) const
{
    auto padded = pad_ends ? F::pad(audio, F::PadFuncOptions({ padding.first, padding.second })) : audio;
    const int64_t n_samples = padded.size(-1);
    // Whole chunks that cover the signal; a short signal still gets one.
    const int64_t beyond = n_samples - chunk_size;
    // Rounds up so that the tail is covered. With chunk 8 and hop 4, 18 samples leave 10 beyond
    // the first chunk: (10 + 3) / 4 + 1 = 4 chunks, tiling 3 * 4 + 8 = 20 samples. A signal of 3
    // gets one chunk, padded to 8.
    const int64_t n_chunks = beyond > 0 ? (beyond + hop_size - 1) / hop_size + 1 : 1;
    const int64_t padded_length = (n_chunks - 1) * hop_size + chunk_size;
    padded = F::pad(padded, F::PadFuncOptions({ 0, padded_length - n_samples }));
    return { padded, n_chunks };
}

NamedTensors BaseFader::forward(const torch::Tensor& audio, const ChunkModel& model_fn)
{
    const auto dtype = audio.scalar_type();
    const auto device = audio.device();
    const auto input = audio.to(torch::kCPU);
    if (input.dim() != 3)
        throw std::invalid_argument("fader: the signal must be items x channels x samples");
    const int64_t n_items = input.size(0);
    int64_t n_channels = input.size(1);
    const int64_t signal_length = input.size(2);

    auto [padded, n_chunks] = prepare(input);
    const int64_t padded_length = padded.size(-1);
    if (n_channels > 1)
        padded = padded.reshape({ n_items * n_channels, 1, padded_length });
    auto chunks = unfold(padded, n_items, n_channels, chunk_size, hop_size);
    const int64_t n_rows = chunks.size(0);
    n_channels = chunks.size(1);

    // Each entry is a view of `chunks` with its first row; the last may be smaller, as 5 rows in
    // batches of 2 give 2, 2 and 1.
    std::vector<std::pair<int64_t, torch::Tensor>> batches;
    for (int64_t start = 0; start < n_rows; start += batch_size)
        batches.emplace_back(start, chunks.slice(0, start, std::min(start + batch_size, n_rows)));

    NamedTensors accumulators;
    auto accumulatorFor = [&](const std::string& stem) -> torch::Tensor& {
        for (auto& [name, tensor] : accumulators)
            if (name == stem)
                return tensor;
        // Zeros stand in for blocks that were skipped or did not return this stem. The returned
        // reference lasts only until the next new stem, since adding one can move the entries.
        accumulators.emplace_back(stem, torch::zeros_like(chunks));
        return accumulators.back().second;
    };
    // A scalar that broadcasts against a block of any size. `allclose` with its default tolerance
    // treats values up to 1e-8 as silent.
    const auto silence = torch::zeros({}, chunks.options());
    for (size_t i = 0; i < batches.size(); ++i)
    {
        const auto& [start, block] = batches[i];
        // A silent block separates into silence (the accumulators' fill); the
        // first one still runs, so every stem exists even for silence.
        if (i > 0 && torch::allclose(block, silence))
            continue;
        for (const auto& [stem, prediction] : model_fn(block.to(device)))
            accumulatorFor(stem).slice(0, start, start + block.size(0)).copy_(prediction.to(torch::kCPU));
    }
    // The batch views share the storage of `chunks`, so both must go before the merge can reuse
    // that memory. `accumulatorFor` takes its shape from `chunks` and must not be called after
    // this.
    batches.clear();
    chunks = torch::Tensor();
    padded = torch::Tensor();

    // Padded ends fade inside samples that are cut off later, so one window serves all chunks;
    // unpadded ends need the edge windows.
    const auto mergeChunks = pad_ends ? merge_chunks_all : merge_chunks_edge;
    const auto& first = first_window ? *first_window : window;
    const auto& last = last_window ? *last_window : window;
    NamedTensors stems;
    for (const auto& [stem, accumulator] : accumulators)
    {
        const auto merged = mergeChunks(accumulator, n_items, n_channels, signal_length, padded_length, n_chunks,
                                        chunk_size, hop_size, padding, window, first, last);
        stems.emplace_back(stem, merged.to(torch::TensorOptions().dtype(dtype).device(device)));
    }
    return stems;
}

LinearFader::LinearFader(double chunk_size_second, double hop_size_second, int64_t sample_rate, bool pad_ends_,
                         int64_t batch_size_)
    : BaseFader(chunk_size_second, hop_size_second, sample_rate, pad_ends_, batch_size_)
{
    // Keeps the flat middle, chunk_size - 2 * overlap_size, from having a negative length.
    requireFader(2 * hop_size >= chunk_size, "a linear fade overlaps at most half a chunk (chunk "
                                                 + std::to_string(chunk_size) + ", hop " + std::to_string(hop_size)
                                                 + " samples)");
    // Ramp values at the middle of each step: fade-in j plus fade-out j is
    // exactly one everywhere in the overlap.
    const auto fadeIn =
        (torch::arange(overlap_size, torch::kFloat32) + 0.5) / static_cast<double>(std::max<int64_t>(overlap_size, 1));
    // Chunk 10 and hop 6 overlap by 4: the fade-in is 0.125, 0.375, 0.625, 0.875, its reverse
    // fades out, and 2 flat samples lie between. When hop equals chunk both ramps are empty.
    const auto fadeOut = fadeIn.flip(0);
    const auto middle = torch::ones({ chunk_size - 2 * overlap_size });
    const auto edge = torch::ones({ overlap_size });
    window = register_buffer("window", torch::cat({ fadeIn, middle, fadeOut }));
    // One overlap of zeros on each side moves the first real sample just past the first chunk's
    // fade-in, where its weight is one.
    padding = { overlap_size, overlap_size };
    if (!pad_ends)
    {
        first_window = torch::cat({ edge, middle, fadeOut });
        last_window = torch::cat({ fadeIn, middle, edge });
    }
}

OverlapAddFader::OverlapAddFader(const std::string& window_type, double chunk_size_second, double hop_size_second,
                                 int64_t sample_rate, int64_t batch_size_)
    : BaseFader(chunk_size_second, hop_size_second, sample_rate, true, batch_size_)
{
    // Chunk 8 with hop 2 passes, as 8 % 4 is 0; chunk 6 with hop 2 holds three hops and is
    // refused.
    requireFader(chunk_size % (2 * hop_size) == 0, "an overlap-add chunk (" + std::to_string(chunk_size)
                                                       + " samples) must hold an even number of hops of "
                                                       + std::to_string(hop_size));
    // With chunk 8 and hop 2, four Hann windows cover each inner sample and add up to 2, which is
    // the gain 8 / 4 divided out below.
    overlap_gain = static_cast<double>(chunk_size) / (2.0 * static_cast<double>(hop_size));
    // The outermost `overlap_size` samples lie under fewer windows than the rest, so the padding
    // must reach past them: chunk 8 and hop 2 have full cover from sample 6, and the signal starts
    // at 12.
    padding = { 2 * overlap_size, 2 * overlap_size };
    window = register_buffer("window", faderWindow(window_type, chunk_size) / overlap_gain);
}
}
