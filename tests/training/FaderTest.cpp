/*
 * Checks that a signal cut into overlapping chunks, passed through a model in batches and joined
 * again comes back at the right length, place and level. The faders are tested first as a whole,
 * with an identity model that makes any error in padding, windows or cropping visible as a
 * difference from the input. The unfold and merge functions are then tested on their own, with
 * tensors whose values show where each sample went.
 */
#include "training/audio/AudioChunking.h"
#include "training/audio/Faders.h"

#include <gtest/gtest.h>

#include <memory>

namespace pexora
{
namespace
{
// The clone gives the fader a tensor that shares no storage with the chunks it handed out.
NamedTensors identity(const torch::Tensor& chunks)
{
    return { { "stem", chunks.clone() } };
}

struct CountCase
{
    int64_t length;
    int64_t chunks;
    int64_t padded;
};

TEST(FaderPrepare, ChunkCountsOfEightSampleChunksWithFourSampleHop)
{
    // 2 s chunks, 1 s hop at 4 samples per second: 8-sample chunks, 4-sample hop.
    const LinearFader fader(2.0, 1.0, 4, false, 4);
    ASSERT_EQ(fader.chunk_size, 8);
    ASSERT_EQ(fader.hop_size, 4);
    // Beyond the first 8 samples, each started hop adds a chunk: 21 samples leave 13, which take 4
    // hops, so 5 chunks and a padded length of 8 + 4 * 4 = 24. Signals shorter than a chunk are
    // padded to one chunk.
    for (const auto& c : { CountCase { 21, 5, 24 }, CountCase { 8, 1, 8 }, CountCase { 9, 2, 12 },
                           CountCase { 3, 1, 8 }, CountCase { 1, 1, 8 } })
    {
        const auto [padded, n_chunks] = fader.prepare(torch::ones({ 1, 2, c.length }));
        EXPECT_EQ(n_chunks, c.chunks) << c.length << " samples";
        EXPECT_EQ(padded.size(-1), c.padded) << c.length << " samples";
        // The signal stays at the start, the tail is silence.
        EXPECT_EQ(padded.sum().item<double>(), 2.0 * (double) c.length) << c.length << " samples";
    }
}

struct FaderCase
{
    const char* name;
    // Builds a fresh fader on each call, so no state carries over from one signal shape to the
    // next.
    std::function<std::shared_ptr<BaseFader>()> make;
};

// The last argument is the number of chunk rows per model call; it varies so that blocks come out
// both full and partly filled. At 4 samples per second the short overlap has a hop of 6 in chunks
// of 8, leaving 2 shared samples.
std::vector<FaderCase> faderCases()
{
    return {
        { "linear, edges kept", [] { return std::make_shared<LinearFader>(2.0, 1.0, 4, false, 3); } },
        { "linear, short overlap", [] { return std::make_shared<LinearFader>(2.0, 1.5, 4, false, 2); } },
        { "linear, ends padded", [] { return std::make_shared<LinearFader>(2.0, 1.0, 4, true, 1); } },
        { "linear, no overlap", [] { return std::make_shared<LinearFader>(2.0, 2.0, 4, false, 5); } },
        { "overlap-add hann, two hops", [] { return std::make_shared<OverlapAddFader>("hann", 2.0, 1.0, 4, 4); } },
        { "overlap-add hann, four hops", [] { return std::make_shared<OverlapAddFader>("hann", 4.0, 1.0, 4, 64); } },
    };
}

TEST(Faders, IdentityModelReturnsItsInputThroughEveryFader)
{
    torch::manual_seed(3);
    // The lengths lie below, at and just above the 8-sample chunk, and then well past it without
    // ending on a hop, so that the padded tail has to be cropped.
    for (const auto& c : faderCases())
        for (const int64_t length : { 1, 5, 8, 9, 21, 37 })
            for (const int64_t channels : { 1, 2 })
            {
                auto fader = c.make();
                const auto input = torch::randn({ 3, channels, length }, torch::kFloat64);
                const auto stems = (*fader)(input, identity);
                ASSERT_EQ(stems.size(), 1u) << c.name;
                const auto& out = stems.front().second;
                ASSERT_EQ(out.sizes(), input.sizes()) << c.name << ", " << length << " samples";
                // The windows must not change the type of the caller's audio.
                EXPECT_EQ(out.scalar_type(), torch::kFloat64);
                EXPECT_LT((out - input).abs().max().item<double>(), 1e-6)
                    << c.name << ", " << length << " samples, " << channels << " channels";
            }
}

TEST(Faders, LinearCrossFadesSumToOne)
{
    const LinearFader fader(3.0, 2.0, 8, false, 1); // 24-sample chunks, 8-sample overlap
    ASSERT_EQ(fader.overlap_size, 8);
    const auto& w = fader.window;
    // Where two chunks overlap, the first 8 window values of the later one meet the last 8 of the
    // earlier one. Their sum of one keeps the level unchanged.
    const auto sum = w.slice(0, 0, 8) + w.slice(0, 24 - 8);
    EXPECT_TRUE(torch::allclose(sum, torch::ones({ 8 }))) << sum;
    // The first chunk has no predecessor to fade in from and the last no successor to fade out to,
    // so those ends stay at one. Only the 8 samples shared with a neighbour are faded.
    EXPECT_TRUE(torch::equal(fader.first_window->slice(0, 0, 16), torch::ones({ 16 })));
    EXPECT_TRUE(torch::equal(fader.last_window->slice(0, 8), torch::ones({ 16 })));
}

TEST(Faders, RefusesChunkAndHopThatCannotJoin)
{
    EXPECT_THROW(LinearFader(2.0, 0.9, 10, false, 1), std::invalid_argument);       // overlap beyond half a chunk
    EXPECT_THROW(LinearFader(1.0, 0.01, 10, false, 1), std::invalid_argument);      // hop of 0 samples
    EXPECT_THROW(LinearFader(1.0, 2.0, 10, false, 1), std::invalid_argument);       // hop longer than the chunk
    EXPECT_THROW(OverlapAddFader("hann", 3.0, 1.0, 100, 1), std::invalid_argument); // odd number of hops
    EXPECT_THROW(OverlapAddFader("hann", 1.0, 0.5, 5, 1), std::invalid_argument);   // odd chunk in samples
    EXPECT_THROW(OverlapAddFader("nonsense", 2.0, 1.0, 100, 1), std::invalid_argument);
    const OverlapAddFader accepted("hann", 2.0, 1.0, 100, 1);
    EXPECT_EQ(accepted.overlap_size, 100);
    EXPECT_EQ(accepted.padding, (std::pair<int64_t, int64_t> { 200, 200 }));
    // Hann windows half a chunk apart already add up to one, so no correction is needed.
    EXPECT_DOUBLE_EQ(accepted.overlap_gain, 1.0);
}

TEST(Faders, SilenceStillYieldsEveryStemAndModelCallsStayWithinTheBatchSize)
{
    LinearFader fader(2.0, 1.0, 4, false, 2);
    int calls = 0;
    // Stem "a" is nonzero even on silent chunks, which lets the output show where the model really
    // ran.
    const auto model = [&](const torch::Tensor& chunks) {
        EXPECT_LE(chunks.size(0), 2);
        ++calls;
        return NamedTensors { { "a", chunks + 1.0 }, { "b", chunks * 0.0 } };
    };
    const auto stems = fader(torch::zeros({ 1, 2, 21 }), model);
    ASSERT_EQ(stems.size(), 2u);
    EXPECT_EQ(stems[0].first, "a");
    EXPECT_EQ(stems[1].first, "b");
    EXPECT_EQ(calls, 1); // 5 chunk rows in 3 blocks: only the first runs on silence
    // Skipped blocks keep silence; the model's constant lands only where block 0 reaches.
    EXPECT_GT(stems[0].second.abs().sum().item<double>(), 0.0);

    calls = 0;
    const auto loud = fader(torch::ones({ 1, 2, 21 }), model);
    // Five rows at two per call make blocks of 2, 2 and 1, and none is silent now. Each model
    // value is 1 + 1 = 2, and the joined result stays 2 throughout because the windows sum to one.
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(torch::allclose(loud[0].second, torch::full({ 1, 2, 21 }, 2.0)));
}

TEST(AudioChunking, UnfoldLayoutAndMergeInverse)
{
    const int64_t items = 2, channels = 3, length = 13, chunk = 5, hop = 2;
    const auto x = torch::arange(items * channels * length, torch::kFloat32).view({ items, channels, length });
    const auto chunks = unfold(x, items, channels, chunk, hop);
    // (13 - 5) / 2 + 1 = 5 chunks per signal, so two signals give 10 rows.
    const int64_t n_chunks = (length - chunk) / hop + 1;
    ASSERT_EQ(chunks.sizes(), (std::vector<int64_t> { items * n_chunks, channels, chunk }));
    // A signal already folded to one row per channel must give the same chunks as the
    // three-dimensional form.
    EXPECT_TRUE(torch::equal(chunks, unfold(x.reshape({ items * channels, 1, length }), items, channels, chunk, hop)));
    // Rows of the first signal come first, in order.
    EXPECT_TRUE(torch::equal(chunks[1], x[0].slice(1, hop, hop + chunk)));
    EXPECT_TRUE(torch::equal(chunks[n_chunks], x[1].slice(1, 0, chunk)));
    const auto blocks = merge(chunks, items, channels, n_chunks, chunk);
    // merge turns the layout around to one row per signal and channel, then chunk, then sample;
    // sample j of chunk k is sample k * hop + j of the signal.
    for (int64_t i = 0; i < items; ++i)
        for (int64_t c = 0; c < channels; ++c)
            for (int64_t k = 0; k < n_chunks; ++k)
                for (int64_t j = 0; j < chunk; ++j)
                    ASSERT_EQ(blocks[i * channels + c][j][k].item<float>(), x[i][c][k * hop + j].item<float>());
}

TEST(AudioChunking, MergesWeightChunksAndCropThePadding)
{
    const auto x = torch::randn({ 1, 2, 12 });
    // Chunk and hop are both 4, so the 12 samples form three chunks without overlap and each
    // window's effect can be read off separately.
    const auto chunks = unfold(x, 1, 2, 4, 4);
    const auto ones = torch::ones({ 4 });
    const auto twos = torch::full({ 4 }, 2.0);
    // merge_chunks_all drops the start padding and ignores the edge windows.
    const auto all = merge_chunks_all(chunks, 1, 2, 9, 12, 3, 4, 4, { 2, 0 }, ones, twos, twos);
    // The start padding of 2 and the wanted length of 9 select samples 2 to 10. Had an edge window
    // been used, the outer chunks would be doubled.
    EXPECT_TRUE(torch::equal(all, x.slice(-1, 2, 11)));
    // merge_chunks_edge: first chunk by first_window, last by last_window.
    const auto edge = merge_chunks_edge(chunks, 1, 2, 12, 12, 3, 4, 4, { 5, 5 }, ones, twos, twos * 2);
    // Factors 2, 1 and 4 mark the first, inner and last window. The padding of 5 given here shifts
    // nothing: the output still starts at sample 0.
    EXPECT_TRUE(torch::allclose(edge.slice(-1, 0, 4), x.slice(-1, 0, 4) * 2));
    EXPECT_TRUE(torch::allclose(edge.slice(-1, 4, 8), x.slice(-1, 4, 8)));
    EXPECT_TRUE(torch::allclose(edge.slice(-1, 8, 12), x.slice(-1, 8, 12) * 4));
    // The chunks passed in are left as they were.
    EXPECT_TRUE(torch::equal(chunks, unfold(x, 1, 2, 4, 4)));
}
}
}
