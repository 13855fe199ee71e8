/*
 * Separates a track of any length by running a network on overlapping chunks and blending the
 * results. The track is padded so that whole chunks tile it, the chunks go through the network in
 * batches, and each output is added into one long buffer under a fading window. A second buffer
 * sums the windows themselves; dividing by it at the end restores the level however many chunks
 * met at a sample. The padding is then cut off again.
 */
#include "train/ChunkedSeparation.h"

#include <algorithm>
#include <stdexcept>

namespace drumtraining
{
torch::Tensor separateTrack(const std::function<torch::Tensor(const torch::Tensor&)>& network,
    const torch::Tensor& mixture, const ChunkSettings& settings)
{
    if (settings.chunkFrames < 16 || settings.overlap < 1 || settings.batchSize < 1)
        throw std::invalid_argument("bad chunk settings");
    const int64_t chunk = settings.chunkFrames;
    // The distance between chunk starts. With 132300 frames and an overlap of 2 it is 66150, and
    // so is the border; an overlap of 1 leaves no border and no fade. The lower bound of 1 keeps
    // the loop over the starts advancing when the overlap exceeds the chunk length.
    const int64_t hop = std::max<int64_t>(1, chunk / settings.overlap);
    const int64_t border = chunk - hop;
    const int64_t length = mixture.size(-1);

    // A border in front so the first samples get the full set of overlapping
    // chunks too (reflected audio rather than silence when the track is long
    // enough); zeros at the end up to a whole chunk.
    auto padded = mixture.unsqueeze(0);
    // Reflection needs more samples than it pads, hence the strict comparison.
    if (border > 0 && length > border)
        padded = torch::nn::functional::pad(padded,
            torch::nn::functional::PadFuncOptions({border, 0}).mode(torch::kReflect));
    else
        padded = torch::nn::functional::pad(padded, torch::nn::functional::PadFuncOptions({border, 0}));
    const int64_t afterLeft = padded.size(-1);
    // Rounds up to a whole number of hops after the first chunk. A track of 441000 samples is
    // 507150 with its border; less one chunk that is 5.67 hops, so 6, and the total becomes
    // 529200, covered by 7 chunks.
    const int64_t total = ((afterLeft - chunk + hop - 1) / hop) * hop + chunk;
    padded = torch::nn::functional::pad(padded, torch::nn::functional::PadFuncOptions({0, std::max<int64_t>(0, total - afterLeft)}));
    padded = padded.squeeze(0);

    // Triangular cross-fade, never zero so no sample loses its weight.
    auto window = torch::ones({chunk});
    if (border > 0)
    {
        const auto ramp = torch::linspace(1.0 / (double)(border + 1), 1.0, border);
        window.slice(0, 0, border).copy_(ramp);
        window.slice(0, chunk - border, chunk).copy_(ramp.flip({0}));
    }

    torch::Tensor result;
    auto weight = torch::zeros({padded.size(-1)});
    std::vector<int64_t> starts;
    for (int64_t start = 0; start + chunk <= padded.size(-1); start += hop)
        starts.push_back(start);

    // No gradients are needed, and recording them would keep every chunk's activations in memory.
    torch::NoGradGuard noGrad;
    for (std::size_t first = 0; first < starts.size(); first += (std::size_t)settings.batchSize)
    {
        const auto last = std::min(starts.size(), first + (std::size_t)settings.batchSize);
        std::vector<torch::Tensor> chunks;
        for (auto i = first; i < last; ++i)
            chunks.push_back(padded.slice(-1, starts[i], starts[i] + chunk));
        auto out = network(torch::stack(chunks));
        // A network with a single stem may leave out the stem dimension; it is put back so the
        // blending below sees one layout.
        if (out.dim() == 3)
            out = out.unsqueeze(1);
        // Allocated after the first call because the number of stems is known only from the
        // network's output.
        if (!result.defined())
            result = torch::zeros({out.size(1), out.size(2), padded.size(-1)});
        for (auto i = first; i < last; ++i)
        {
            result.slice(-1, starts[i], starts[i] + chunk) += out[(int64_t)(i - first)] * window;
            weight.slice(0, starts[i], starts[i] + chunk) += window;
        }
    }
    result = result / weight.clamp_min(1e-8);
    // Drops the front border and the zeros at the end, so the result lines up with the input
    // sample for sample.
    return result.slice(-1, border, border + length).contiguous();
}
}
