/*
 * Builds the repeated groups of a RoFormer network and carries tokens through their stacks.
 * buildLayerGroups registers the stacks in the caller's module list and returns handles to the
 * same objects. The pass functions rearrange the tokens into the sequences a stack attends over,
 * then restore the layout. runTimeThenBandPass interleaves the time and the band pass when both
 * stacks can run in pieces, and otherwise runs one after the other.
 */
#include "models/roformer/RoformerLayerGroup.h"

#include <ATen/record_function.h>

#include <algorithm>

#include "models/common/StagedPieces.h"

namespace pexora
{
std::vector<RoformerLayerGroup> buildLayerGroups(torch::nn::ModuleList& layers, const LayerGroupDepths& depths,
                                                 const TransformerStackOptions& shared,
                                                 std::shared_ptr<const RotaryEmbedding> timeRotary,
                                                 std::shared_ptr<const RotaryEmbedding> bandRotary)
{
    std::vector<RoformerLayerGroup> groups;
    for (int64_t i = 0; i < depths.group_count; ++i)
    {
        RoformerLayerGroup group;
        torch::nn::ModuleList stacks;
        if (depths.linear_depth > 0)
        {
            // The options are copied per stack, so the linear settings do not leak into the time
            // and band stacks.
            auto options = shared;
            options.layer_count = depths.linear_depth;
            options.linear_attention = true;
            options.rotary_embedding = nullptr;
            group.linear = std::make_shared<TransformerStack>(options);
            stacks->push_back(group.linear);
        }
        auto timeOptions = shared;
        timeOptions.layer_count = depths.time_depth;
        timeOptions.rotary_embedding = timeRotary;
        group.time = std::make_shared<TransformerStack>(timeOptions);
        // The time stack has index 1 in the list after a linear stack and index 0 without one. The
        // registered parameter names follow these indices, so a change of order changes the names.
        stacks->push_back(group.time);

        auto bandOptions = shared;
        bandOptions.layer_count = depths.band_depth;
        bandOptions.rotary_embedding = bandRotary;
        group.band = std::make_shared<TransformerStack>(bandOptions);
        stacks->push_back(group.band);

        layers->push_back(stacks);
        groups.push_back(group);
    }
    return groups;
}

torch::Tensor runLinearPass(TransformerStack& stack, const torch::Tensor& tokens)
{
    RECORD_USER_SCOPE("linear stack");
    const auto sizes = tokens.sizes();
    // Frames and bands become one sequence: { 2, 100, 60, 384 } turns into { 2, 6000, 384 }.
    // `sizes` points into `tokens`, which lives until the view is made.
    auto sequence = tokens.reshape({ sizes[0], sizes[1] * sizes[2], sizes[3] });
    return stack.forward(sequence).view(sizes);
}

torch::Tensor runTimePass(TransformerStack& stack, const torch::Tensor& tokens)
{
    RECORD_USER_SCOPE("time stack");
    // Each band's frames a sequence: at inference the stack reads and writes
    // them in place of the (batch, frames, bands) layout.
    return stack.forward(tokens.permute({ 0, 2, 1, 3 })).permute({ 0, 2, 1, 3 });
}

torch::Tensor runBandPass(TransformerStack& stack, const torch::Tensor& tokens)
{
    RECORD_USER_SCOPE("band stack");
    const auto b = tokens.size(0), t = tokens.size(1), k = tokens.size(2), d = tokens.size(3);
    // Each frame becomes a sequence of its bands: { 2, 100, 60, 384 } turns into { 200, 60, 384 }.
    auto sequence = tokens.reshape({ b * t, k, d });
    return stack.forward(sequence).view({ b, t, k, d });
}

torch::Tensor runTimeThenBandPass(TransformerStack& time, TransformerStack& band, const torch::Tensor& tokens)
{
    // One chunk leaves the band stack nothing to start early.
    if (tokens.dim() != 4 || tokens.size(0) < 2 || tokens.size(1) < 1 || tokens.size(2) < 1)
        return runBandPass(band, runTimePass(time, tokens));
    const auto sequences = tokens.permute({ 0, 2, 1, 3 });
    const auto b = tokens.size(0), t = tokens.size(1), k = tokens.size(2), d = tokens.size(3);
    // The time stack's output does not exist yet, so the band stack is asked about the input
    // tokens in the shape its own input will have.
    if (!time.runsInPieces(sequences) || !band.runsInPieces(tokens.reshape({ b * t, k, d })))
        return runBandPass(band, runTimePass(time, tokens));
    RECORD_USER_SCOPE("time and band stacks");
    // The band pass is set up on the time pass's output before any time piece has run. It needs a
    // view there: a copy would be taken before the values are written.
    const TransformerStack::PiecewisePass timePass(time, sequences);
    // The time stack's output, (B, T, K, D) in memory, read in place.
    const TransformerStack::PiecewisePass bandPass(band,
                                                   timePass.output().permute({ 0, 2, 1, 3 }).view({ b * t, k, d }));
    // A time sequence is a chunk's band, a band sequence a chunk's frame.
    const auto chunksOf = [](const TransformerStack::PiecewisePass& pass, int64_t perChunk) {
        std::vector<PieceGroups> chunks;
        for (int64_t piece = 0; piece < pass.pieceCount(); ++piece)
        {
            // The first and the last chunk a piece touches. With 60 sequences per chunk, a piece
            // of 20 that starts at 50 covers 50 to 69 and so chunks 0 and 1.
            const auto first = pass.firstSequence(piece);
            chunks.push_back({ first / perChunk, (first + pass.sequencesIn(piece) - 1) / perChunk });
        }
        return chunks;
    };
    // The chunk ranges tell which band pieces depend on which time pieces; a band piece that ran
    // too early would read unwritten output.
    forEachPieceInTwoStages(
        b, chunksOf(timePass, k), [&](int64_t piece) { timePass.run(piece); }, chunksOf(bandPass, t),
        [&](int64_t piece) { bandPass.run(piece); });
    return bandPass.output().view({ b, t, k, d });
}

int64_t probeBinCount(const SpectrogramOptions& options, int64_t windowEntries)
{
    torch::NoGradGuard noGrad;
    // The probe is longer than one transform: an fftSize of 2048 gives 4096 samples, one of 8192
    // gives 8193. Its values do not matter, as just the bin axis of the result is read.
    const int64_t probeLength = std::max<int64_t>(4096, options.fftSize + 1);
    auto probe = torch::zeros({ 1, probeLength });
    auto window = torch::ones({ windowEntries });
    return forwardSpectrogram(probe, options, window).size(1);
}
}
