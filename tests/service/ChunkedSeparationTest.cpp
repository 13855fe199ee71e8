/*
 * Checks the chunked separation of demix_track, its streamed form and the Demucs variant with
 * lambda networks whose correct result can be computed. Simple networks return multiples of each
 * chunk, so overlapping predictions must average back to multiples of the mixture. A second kind
 * adds the chunk's index and the offset within it, which makes a misplaced or wrongly weighted
 * chunk visible; referenceDemix works out the matching samples in plain loops. That network counts
 * chunks through a reference, so the count must be zero at the start of each separation. Further
 * tests cover interrupts, errors, empty input and skipped batches.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/EngineJobState.h"
#include "TestNetworks.h"
#include "service/ChunkedSeparation.h"
#include "service/DemucsSeparation.h"
#include "service/JobState.h"
#include "models/common/ModelTypes.h"

using namespace engine_test;

namespace
{
// chunk and length are in samples, batch is the number of chunks per network call, and overlap
// divides the chunk into steps: chunk 100 with overlap 4 starts a new chunk every 25 samples.
struct Chunking
{
    int64_t chunk, overlap, batch, length;
};

// The job state is global, so an interrupt or error from an earlier test would otherwise carry
// over into a case.
class OverlapAdd : public ::testing::TestWithParam<Chunking>
{
protected:
    void SetUp() override { resetEngineJobState(); }
};

// Every stem is a fixed multiple of the chunk, so the weighted mean of the
// overlapping predictions must give that multiple of the mixture back at
// every sample, with the input's exact length.
TEST_P(OverlapAdd, ReconstructsEveryStemAtEverySample)
{
    const auto p = GetParam();
    const auto config = configFrom(chunkingYaml(p.chunk, p.overlap, p.batch));
    LambdaNetwork network(scaledStems(2));
    const auto mixture = torch::randn({ 2, p.length }) * 0.5;
    const auto result = pexora::demix_track(config, network, mixture, torch::kCPU, 0, 1);
    ASSERT_FALSE(result.stopped) << result.error;
    ASSERT_EQ(result.stems.size(), 2u);
    EXPECT_EQ(result.stems[0].first, "a");
    EXPECT_EQ(result.stems[1].first, "b");
    for (int k = 0; k < 2; ++k)
    {
        const auto& stem = result.stems[static_cast<size_t>(k)].second;
        ASSERT_EQ(stem.sizes(), mixture.sizes());
        // Stem k is the chunk times k + 1. The weights cancel in the mean, so any sample that is
        // missed, counted twice or divided by the wrong weight departs from that multiple.
        EXPECT_TRUE(torch::allclose(stem, mixture * (k + 1), 1e-4, 1e-5))
            << "largest error " << (stem - mixture * (k + 1)).abs().max().item<float>();
    }
}

// The last case joins two extremes: 100 / 3 gives a step of 33, which does not divide the chunk,
// and the mixture is a single sample. In the cases without overlap, 430 samples make five chunks,
// the last holding only 30.
INSTANTIATE_TEST_SUITE_P(Chunked, OverlapAdd,
                         ::testing::Values(Chunking { 100, 4, 1, 1000 }, // border-padded
                                           Chunking { 100, 4, 3, 1037 }, // batched, partial chunks
                                           Chunking { 100, 2, 2, 150 },  // too short for the border
                                           Chunking { 100, 1, 1, 430 },  // no overlap: ramp ends alone
                                           Chunking { 100, 1, 4, 430 },  // no overlap, batched
                                           Chunking { 100, 4, 8, 60 },   // shorter than one chunk
                                           Chunking { 10, 10, 2, 97 },   // fade of one sample
                                           Chunking { 100, 3, 2, 1 }));

// The chunking rules of demix_track written out sample by sample, for a
// network whose prediction tells the chunks and positions apart.
using Samples = std::vector<std::vector<double>>; // channels x samples

// Prediction of stem s for the n-th chunk the network sees (in order of start
// position): it scales the chunk, adds the chunk's mean (so every padded
// sample counts), and a ramp of the chunk index and of the offset in the chunk.
double prediction(const Samples& chunk, size_t c, int64_t t, int64_t s, int64_t n)
{
    double mean = 0.0;
    for (double v : chunk[c])
        mean += v;
    // Divides by the full chunk size including padding, so wrong padding changes every prediction
    // of the chunk.
    mean /= static_cast<double>(chunk[c].size());
    // For s = 1, n = 2, t = 3, a sample of 0.2 and a mean of 0.1 this gives 0.4 + 0.05 + 0.5 +
    // 0.03 = 0.98.
    return (s + 1) * chunk[c][static_cast<size_t>(t)] + 0.5 * mean + 0.25 * n + 0.01 * t;
}

// The formula of prediction for a whole batch. Index, scale and offset each vary along one axis
// and broadcast to batch x stems x channels x samples. It must stay in step with prediction, or
// the reference and the network drift apart.
torch::Tensor positionRevealingBatch(const torch::Tensor& batch, int64_t stems, int64_t& chunksSeen)
{
    const int64_t chunks = batch.size(0), length = batch.size(-1);
    // Numbering continues from earlier calls: with three chunks seen, a batch of two gets the
    // indices 3 and 4.
    auto index = (torch::arange(chunks, torch::kFloat32) + static_cast<double>(chunksSeen)).view({ -1, 1, 1, 1 });
    chunksSeen += chunks;
    auto offset = torch::arange(length, torch::kFloat32).view({ 1, 1, 1, -1 });
    auto scale = torch::arange(1, stems + 1, torch::kFloat32).view({ 1, -1, 1, 1 });
    auto x = batch.unsqueeze(1);
    return x * scale + 0.5 * x.mean(-1, true) + 0.25 * index + 0.01 * offset;
}

// Computes the expected stems in doubles, one sample at a time: window, mirrored border, chunks in
// batches, weighted sums, mean. All channels must have the same length, since the first one's is
// used for all.
std::vector<Samples> referenceDemix(const Samples& mixture, const Chunking& p, int64_t stems)
{
    // F is the fade length, step the distance between chunk starts and B the border. Chunk 40 with
    // overlap 4 gives F = 4, step = 10 and B = 30. Without overlap, B is 0 and no border is added.
    const int64_t C = p.chunk, F = C / 10, step = C / p.overlap, B = C - step;
    const int64_t L0 = static_cast<int64_t>(mixture[0].size());
    const size_t channels = mixture.size();

    // The window: fade-out written first, then the fade-in.
    std::vector<double> window(static_cast<size_t>(C), 1.0);
    // With F = 4 the last weights are 1, 2/3, 1/3, 0. A fade of one sample would divide by zero,
    // so it is set by hand: 1 at the end here, and 0 at the start in the next loop.
    for (int64_t k = 0; k < F; ++k)
        window[static_cast<size_t>(C - F + k)] = F == 1 ? 1.0 : 1.0 - static_cast<double>(k) / (F - 1);
    for (int64_t k = 0; k < F; ++k)
        window[static_cast<size_t>(k)] = F == 1 ? 0.0 : static_cast<double>(k) / (F - 1);

    // Mirror the border onto both ends when the mixture is long enough.
    const bool padded = L0 > 2 * B && B > 0;
    Samples mix(channels);
    // The mirror leaves out the end sample itself. With B = 2 and samples x0 to x9, the front gets
    // x2, x1 and the back x8, x7. The length condition keeps these indices inside the mixture.
    for (size_t c = 0; c < channels; ++c)
    {
        const auto& x = mixture[c];
        if (padded)
            for (int64_t k = B; k >= 1; --k)
                mix[c].push_back(x[static_cast<size_t>(k)]);
        mix[c].insert(mix[c].end(), x.begin(), x.end());
        if (padded)
            for (int64_t k = 1; k <= B; ++k)
                mix[c].push_back(x[static_cast<size_t>(L0 - 1 - k)]);
    }
    // The length including both borders. Chunk starts and sums below count from the start of the
    // padded mix, not of the mixture.
    const int64_t P = static_cast<int64_t>(mix[0].size());

    std::vector<Samples> stemSum(static_cast<size_t>(stems),
                                 Samples(channels, std::vector<double>(static_cast<size_t>(P))));
    std::vector<double> weightSum(static_cast<size_t>(P));
    // Predictions that only a weight of exactly zero covers, per position.
    std::map<int64_t, std::vector<std::vector<std::vector<double>>>> zeroWeight;

    std::vector<int64_t> starts;
    // A chunk starts at each step below P, even if an earlier chunk already reaches the end. P =
    // 26 with step 10 gives the starts 0, 10 and 20.
    for (int64_t i = 0; i < P; i += step)
        starts.push_back(i);
    int64_t chunkIndex = 0;
    for (size_t first = 0; first < starts.size(); first += static_cast<size_t>(p.batch))
    {
        const size_t last = std::min(starts.size(), first + static_cast<size_t>(p.batch)) - 1;
        // The edge rule looks at the batch's last chunk and weights the whole batch.
        auto weights = window;
        // In a batch of one, the first chunk loses its fade-in. If the first batch holds three
        // chunks, its last start is 2 * step instead of 0, so the fade-in stays and the very first
        // sample gets a weight of exactly zero.
        if (starts[last] == 0)
            std::fill(weights.begin(), weights.begin() + F, 1.0);
        else if (starts[last] + step >= P)
            std::fill(weights.end() - F, weights.end(), 1.0);

        for (size_t k = first; k <= last; ++k, ++chunkIndex)
        {
            // l is how many real samples the chunk holds; the rest up to C is filled in below.
            const int64_t start = starts[k], l = std::min(C, P - start);
            Samples chunk(channels);
            for (size_t c = 0; c < channels; ++c)
            {
                chunk[c].assign(mix[c].begin() + start, mix[c].begin() + start + l);
                // A chunk more than half full is continued by mirroring: C = 10 with l = 7 appends
                // the samples 5, 4 and 3. At l = 5 or less it gets zeros. The half-full condition
                // also keeps the mirrored index from going below zero.
                for (int64_t j = 0; j < C - l; ++j)
                    chunk[c].push_back(l > C / 2 ? chunk[c][static_cast<size_t>(l - 2 - j)] : 0.0);
            }
            // Stops at l: predictions for the filled-in part are not added up. That part still
            // counts through the chunk's mean.
            for (int64_t t = 0; t < l; ++t)
            {
                const double w = weights[static_cast<size_t>(t)];
                weightSum[static_cast<size_t>(start + t)] += w;
                std::vector<std::vector<double>> at(static_cast<size_t>(stems), std::vector<double>(channels));
                for (int64_t s = 0; s < stems; ++s)
                    for (size_t c = 0; c < channels; ++c)
                    {
                        at[static_cast<size_t>(s)][c] = prediction(chunk, c, t, s, chunkIndex);
                        stemSum[static_cast<size_t>(s)][c][static_cast<size_t>(start + t)] +=
                            w * at[static_cast<size_t>(s)][c];
                    }
                // The exact comparison is meant. The fades end in 0 / (F - 1) or 1 - 1, which are
                // exactly zero in floating point, and only those samples need the fallback.
                if (w == 0.0)
                    zeroWeight[start + t].push_back(at);
            }
        }
    }

    // Weighted mean; a sample no weight covers takes the plain mean of its
    // zero-weight predictions. The border comes off again.
    std::vector<Samples> out(static_cast<size_t>(stems), Samples(channels));
    // With a border, only the L0 positions after the first B are kept, so the output has the
    // mixture's length again.
    for (int64_t s = 0; s < stems; ++s)
        for (size_t c = 0; c < channels; ++c)
            for (int64_t t = padded ? B : 0; t < (padded ? B + L0 : P); ++t)
            {
                double value = 0.0;
                // A position can end up without weight. A 40-sample mixture with chunk 40 and no
                // overlap is one chunk at start 0: only its fade-in is lifted, so the last sample
                // keeps weight zero and takes the prediction as it is.
                if (weightSum[static_cast<size_t>(t)] != 0.0)
                    value =
                        stemSum[static_cast<size_t>(s)][c][static_cast<size_t>(t)] / weightSum[static_cast<size_t>(t)];
                else if (const auto found = zeroWeight.find(t); found != zeroWeight.end())
                {
                    for (const auto& at : found->second)
                        value += at[static_cast<size_t>(s)][c];
                    value /= static_cast<double>(found->second.size());
                }
                out[static_cast<size_t>(s)][c].push_back(value);
            }
    return out;
}

// The same rules for a channels x samples mixture tensor.
std::vector<Samples> referenceDemix(const torch::Tensor& mixture, const Chunking& p, int64_t stems)
{
    Samples input(static_cast<size_t>(mixture.size(0)));
    // contiguous() lays each channel out as consecutive values, so a pointer range can be copied.
    // host owns the memory, which keeps the pointers from the short-lived host[c] valid.
    const auto host = mixture.to(torch::kDouble).contiguous();
    for (int64_t c = 0; c < mixture.size(0); ++c)
        input[static_cast<size_t>(c)].assign(host[c].data_ptr<double>(), host[c].data_ptr<double>() + mixture.size(1));
    return referenceDemix(input, p, stems);
}

// Chunk sizes with fades of 1 to 4 samples, one to five overlaps, batches of
// one to several chunks, and lengths from shorter than a chunk, through short
// enough to stay unpadded while chunks overlap (where the end rule shows), to
// many chunks with a partial last one. One test over the table: one process.
TEST(OverlapAddReference, EverySampleMatchesTheStepByStepRules)
{
    constexpr int64_t stems = 2;
    // Some pairs do not divide evenly: chunk 25 with overlap 4 has a step of 6, so four steps
    // cover only 24 samples and a position can fall under a fifth chunk.
    for (int64_t chunk : { 10, 25, 40 })
        for (int64_t overlap : { 1, 2, 4, 5 })
            for (int64_t batch : { 1, 2, 3 })
                for (int64_t length : { 1, 7, 24, 26, 38, 61, 163 })
                {
                    const Chunking p { chunk, overlap, batch, length };
                    SCOPED_TRACE("chunk " + std::to_string(chunk) + ", overlap " + std::to_string(overlap) + ", batch "
                                 + std::to_string(batch) + ", length " + std::to_string(length));
                    resetEngineJobState();
                    // Overlap and batch are not part of the seed, so cases that differ only in
                    // these separate the same mixture, and a failing case can be repeated.
                    torch::manual_seed(static_cast<uint64_t>(chunk * 1000 + length));
                    const auto mixture = torch::rand({ 2, length }) - 0.5;
                    int64_t chunksSeen = 0;
                    LambdaNetwork network(
                        [&chunksSeen](const torch::Tensor& b) { return positionRevealingBatch(b, stems, chunksSeen); });
                    const auto result = pexora::demix_track(configFrom(chunkingYaml(chunk, overlap, batch)), network,
                                                            mixture, torch::kCPU, 0, 1);
                    ASSERT_FALSE(result.stopped) << result.error;
                    ASSERT_EQ(result.stems.size(), static_cast<size_t>(stems));

                    const auto expected = referenceDemix(mixture, p, stems);
                    for (int64_t s = 0; s < stems; ++s)
                    {
                        const auto& stem = result.stems[static_cast<size_t>(s)].second;
                        ASSERT_EQ(stem.sizes(), mixture.sizes());
                        std::vector<double> flat;
                        for (const auto& channel : expected[static_cast<size_t>(s)])
                            flat.insert(flat.end(), channel.begin(), channel.end());
                        // from_blob only points into flat, where the channels lie one after the
                        // other; clone gives the tensor memory of its own.
                        const auto want = torch::from_blob(flat.data(), { 2, length }, torch::kDouble).clone();
                        const auto error = (stem.to(torch::kDouble) - want).abs();
                        // An index into the flattened channels x samples error. With length 61,
                        // index 70 means channel 1, sample 9.
                        const auto worst = error.argmax().item<int64_t>();
                        EXPECT_LT(error.max().item<double>(), 1e-4)
                            << "stem " << s << ", channel " << worst / length << ", sample " << worst % length
                            << ": got " << stem.flatten()[worst].item<double>() << ", expected "
                            << want.flatten()[worst].item<double>();
                    }
                }
}

// Keeps what a streamed separation hands over, and how many network calls
// had run when each piece came.
class RecordingSink : public pexora::StemSink
{
public:
    // Keeps a reference to read the call counter at each write, so the network must outlive the
    // sink.
    explicit RecordingSink(const LambdaNetwork& calls) : network(calls) {}
    void begin(const std::vector<std::string>& names, int64_t channelCount, int64_t samples) override
    {
        ++begun;
        stems = names;
        channels = channelCount;
        length = samples;
    }
    void write(int64_t from, const torch::Tensor& piece) override
    {
        // received is the number of samples so far, so it is also where the next piece must start.
        // A gap, a repeat or a piece out of order fails here.
        EXPECT_EQ(from, received) << "pieces follow each other without gaps";
        received += piece.size(-1);
        // Copied, so the recording does not depend on the piece's memory staying unchanged after
        // write returns.
        pieces.push_back(piece.clone());
        callsAtPiece.push_back(network.calls);
    }
    const LambdaNetwork& network;
    int begun = 0;
    std::vector<std::string> stems;
    int64_t channels = 0, length = 0, received = 0;
    std::vector<torch::Tensor> pieces;
    std::vector<int> callsAtPiece;
};

// Lengths below one chunk, of exactly one, and not a multiple of the step;
// without and with overlap; one and three chunks per batch.
TEST(DemixTrackStreamed, PiecesAddUpToTheWholeResultAndComeBeforeTheLastChunk)
{
    constexpr int64_t stems = 2, chunk = 40;
    for (int64_t overlap : { 1, 2 })
        for (int64_t batch : { 1, 3 })
            for (int64_t length : { 25, 40, 163 })
            {
                const Chunking p { chunk, overlap, batch, length };
                SCOPED_TRACE("overlap " + std::to_string(overlap) + ", batch " + std::to_string(batch) + ", length "
                             + std::to_string(length));
                resetEngineJobState();
                torch::manual_seed(static_cast<uint64_t>(length));
                const auto mixture = torch::rand({ 2, length }) - 0.5;
                const auto config = configFrom(chunkingYaml(chunk, overlap, batch));
                int64_t chunksSeen = 0;
                LambdaNetwork network(
                    [&chunksSeen](const torch::Tensor& b) { return positionRevealingBatch(b, stems, chunksSeen); });
                RecordingSink sink(network);
                const auto result = pexora::demix_track_streamed(config, network, mixture, torch::kCPU, 0, 1, sink);
                ASSERT_FALSE(result.stopped) << result.error;
                // Saved now, because the same network runs again below for the unstreamed result
                // and its counter goes on.
                const int streamedCalls = network.calls;
                // The samples went to the sink, so the result itself holds no stems.
                EXPECT_TRUE(result.stems.empty());
                EXPECT_EQ(sink.begun, 1);
                EXPECT_EQ(sink.stems, (std::vector<std::string> { "a", "b" }));
                EXPECT_EQ(sink.channels, 2);
                EXPECT_EQ(sink.length, length);
                ASSERT_EQ(sink.received, length);
                // Pieces are stems x channels x samples; joining them on the last axis gives the
                // whole track.
                const auto streamed = torch::cat(sink.pieces, -1);

                const auto expected = referenceDemix(mixture, p, stems);
                for (int64_t s = 0; s < stems; ++s)
                    for (int64_t c = 0; c < 2; ++c)
                    {
                        const auto& want = expected[static_cast<size_t>(s)][static_cast<size_t>(c)];
                        const auto got = streamed[s][c].to(torch::kDouble).contiguous();
                        for (int64_t t = 0; t < length; ++t)
                            ASSERT_NEAR(got[t].item<double>(), want[static_cast<size_t>(t)], 1e-4)
                                << "stem " << s << ", channel " << c << ", sample " << t;
                    }

                // The predictions contain the chunk index, so the second run must count from zero
                // again to be comparable.
                chunksSeen = 0;
                // Compared bit for bit below, unlike the reference, which has a tolerance for
                // float rounding: both ways of delivery must do the same arithmetic in the same
                // order.
                const auto whole = pexora::demix_track(config, network, mixture, torch::kCPU, 0, 1);
                ASSERT_FALSE(whole.stopped) << whole.error;
                for (int64_t s = 0; s < stems; ++s)
                    EXPECT_TRUE(torch::equal(streamed[s], whole.stems[static_cast<size_t>(s)].second));

                // A track of several batches hands its start over while
                // chunks are still to come.
                if (streamedCalls > 2)
                {
                    // The count at the first piece must lie below the total. Equality would mean
                    // everything was held back until the last network call.
                    EXPECT_LT(sink.callsAtPiece.front(), streamedCalls);
                }
            }
}

// An error of the sink is no separation error: it reaches the caller as it is.
TEST(DemixTrackStreamed, SinkErrorsReachTheCaller)
{
    resetEngineJobState();
    // Accepts the start and fails at the first piece, as a full disk would.
    struct FailingSink : pexora::StemSink
    {
        void begin(const std::vector<std::string>&, int64_t, int64_t) override {}
        void write(int64_t, const torch::Tensor&) override { throw std::runtime_error("disk full"); }
    } sink;
    LambdaNetwork network(scaledStems(2));
    // EXPECT_THROW looks only at the type, so the inner catch checks the text and throws the same
    // exception on.
    EXPECT_THROW(
        {
            try
            {
                pexora::demix_track_streamed(configFrom(chunkingYaml(100, 2, 1)), network, torch::ones({ 2, 500 }),
                                             torch::kCPU, 0, 1, sink);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);
}

TEST(CrossfadeWindow, RampsFromExactZeroToOneAndIsShared)
{
    const auto w = pexora::_getWindowingArray(20, 5);
    ASSERT_EQ(w.size(0), 20);
    EXPECT_FLOAT_EQ(w[0].item<float>(), 0.0f);
    // The fade-in of five samples is 0, 0.25, 0.5, 0.75, 1, so index 2 lies halfway.
    EXPECT_FLOAT_EQ(w[2].item<float>(), 0.5f);
    EXPECT_FLOAT_EQ(w[4].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(w[10].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(w[15].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(w[19].item<float>(), 0.0f);
    // Equal arguments return the very same tensor. Code that adjusts weights has to work on a
    // copy, or it would change the window for later callers.
    EXPECT_TRUE(pexora::_getWindowingArray(20, 5).is_same(w));
}

TEST(DemixTrack, EmptyMixtureGivesEmptyStemsWithoutCallingTheNetwork)
{
    resetEngineJobState();
    LambdaNetwork network(scaledStems(2));
    const auto result =
        pexora::demix_track(configFrom(chunkingYaml(100, 2, 1)), network, torch::zeros({ 2, 0 }), torch::kCPU, 0, 1);
    EXPECT_FALSE(result.stopped);
    ASSERT_EQ(result.stems.size(), 2u);
    // Both stems are still there with their two channels, only without samples, so a caller needs
    // no special case for empty input.
    EXPECT_EQ(result.stems[0].second.sizes(), (std::vector<int64_t> { 2, 0 }));
    EXPECT_EQ(network.calls, 0);
}

TEST(DemixTrack, InterruptBeforeTheFirstChunkStopsWithProgressAtTheFileStart)
{
    resetEngineJobState();
    {
        std::lock_guard<std::mutex> lock(pexora::engine_lock);
        pexora::job_state.interrupt_requested = true;
    }
    LambdaNetwork network(scaledStems(2));
    const auto result =
        pexora::demix_track(configFrom(chunkingYaml(100, 2, 1)), network, torch::ones({ 2, 500 }), torch::kCPU, 1, 4);
    // Stopped with an empty error is how an interrupt looks to the caller; a failure also sets
    // stopped but comes with a text.
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(result.stems.empty());
    EXPECT_EQ(network.calls, 0);
    std::lock_guard<std::mutex> lock(pexora::engine_lock);
    // The last two arguments are 1 and 4, and with no chunk done the progress is 1 / 4.
    EXPECT_DOUBLE_EQ(pexora::job_state.job_progress, 0.25);
}

TEST(DemixTrack, NetworkFailuresAndMisfittingOutputStopWithTheError)
{
    resetEngineJobState();
    const auto config = configFrom(chunkingYaml(100, 2, 1));
    LambdaNetwork throwing([](const torch::Tensor&) -> torch::Tensor { throw std::runtime_error("boom"); });
    auto result = pexora::demix_track(config, throwing, torch::ones({ 2, 300 }), torch::kCPU, 0, 1);
    EXPECT_TRUE(result.stopped);
    EXPECT_NE(result.error.find("boom"), std::string::npos);

    // An allocation failure must arrive in plain words, not as the exception's own what().
    LambdaNetwork exhausted([](const torch::Tensor&) -> torch::Tensor { throw std::bad_alloc(); });
    result = pexora::demix_track(config, exhausted, torch::ones({ 2, 300 }), torch::kCPU, 0, 1);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.error, "out of memory");

    // Three stems from the network against two names in the configuration. Only the presence of an
    // error is checked, not its wording.
    LambdaNetwork threeStems(scaledStems(3));
    result = pexora::demix_track(config, threeStems, torch::ones({ 2, 300 }), torch::kCPU, 0, 1);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.error.empty());
}

TEST(DemixTrack, SingleStemNetworkWithoutStemAxisBroadcasts)
{
    resetEngineJobState();
    const auto config = configFrom(chunkingYaml(100, 2, 2, "[a, b]", "  target_instrument: b\n"));
    // Returns batch x channels x samples with no stem axis. This fits because the target
    // instrument leaves a single stem, whose name must be b and not the first in the list.
    LambdaNetwork network([](const torch::Tensor& batch) { return batch * 3.0; });
    const auto mixture = torch::randn({ 2, 333 });
    const auto result = pexora::demix_track(config, network, mixture, torch::kCPU, 0, 1);
    ASSERT_FALSE(result.stopped) << result.error;
    ASSERT_EQ(result.stems.size(), 1u);
    EXPECT_EQ(result.stems[0].first, "b");
    EXPECT_TRUE(torch::allclose(result.stems[0].second, mixture * 3.0, 1e-4, 1e-5));
}

TEST(DemixTrackDemucs, AveragesOverlapsPlainlyOverTheFullStemList)
{
    resetEngineJobState();
    const auto config = configFrom("inference: {num_overlap: 4, batch_size: 3}\ntraining: {instruments: [a, b], "
                                   "target_instrument: b, segment: 1, samplerate: 64, use_amp: false}\n",
                                   pexora::model_types::demucs);
    // The stems are multiples of each chunk: a plain mean of the overlapping
    // predictions gives the multiple of the mixture back.
    LambdaNetwork network(scaledStems(2));
    const auto mixture = torch::randn({ 2, 301 });
    const auto result = pexora::demix_track_demucs(config, network, mixture, torch::kCPU, 0, 1);
    ASSERT_FALSE(result.stopped);
    // target_instrument is set here as well, but both stems come back, whereas demix_track above
    // returned only the target.
    ASSERT_EQ(result.stems.size(), 2u);
    EXPECT_TRUE(torch::allclose(result.stems[1].second, mixture * 2.0, 1e-4, 1e-5));
}
}

// Batches of nothing but chunks in the trimmed end border are left out; the
// stems stay bit-identical to the run that computes them, and fewer network
// calls run where such a batch exists. Lengths around multiples of the chunk
// and of the step, one to three chunks per batch, one, two and four overlaps.
TEST(DemixTrack, SkippingPaddingOnlyBatchesKeepsTheStemsBitIdentical)
{
    constexpr int64_t stems = 2, chunk = 40;
    int fewerCalls = 0;
    // With chunk 40, overlap 4 and length 100 the border is 30 and the padded mix 160 long, so its
    // end border begins at 130. The chunks starting at 130, 140 and 150 touch nothing that is
    // kept: three batches of one, or one batch of two.
    for (int64_t overlap : { 1, 2, 4 })
        for (int64_t batch : { 1, 2, 3 })
            for (int64_t length : { 79, 80, 81, 99, 100, 101, 119, 120, 121, 159, 160, 161, 200 })
            {
                SCOPED_TRACE("overlap " + std::to_string(overlap) + ", batch " + std::to_string(batch) + ", length "
                             + std::to_string(length));
                torch::manual_seed(static_cast<uint64_t>(length));
                const auto mixture = torch::rand({ 2, length }) - 0.5;
                const auto config = configFrom(chunkingYaml(chunk, overlap, batch));
                // Runs the same mixture with the switch on or off. The switch is global, so it is
                // turned off again right after the separation, before anything else can run with
                // it.
                const auto run = [&](bool computeAll, int& calls) {
                    resetEngineJobState();
                    pexora::computePaddingOnlyBatchesForTests(computeAll);
                    int64_t chunksSeen = 0;
                    LambdaNetwork network(
                        [&chunksSeen](const torch::Tensor& b) { return positionRevealingBatch(b, stems, chunksSeen); });
                    auto result = pexora::demix_track(config, network, mixture, torch::kCPU, 0, 1);
                    pexora::computePaddingOnlyBatchesForTests(false);
                    calls = network.calls;
                    return result;
                };
                int allCalls = 0, skippedCalls = 0;
                const auto all = run(true, allCalls);
                const auto skipped = run(false, skippedCalls);
                ASSERT_FALSE(all.stopped) << all.error;
                ASSERT_FALSE(skipped.stopped) << skipped.error;
                ASSERT_EQ(skipped.stems.size(), all.stems.size());
                for (size_t s = 0; s < all.stems.size(); ++s)
                    EXPECT_TRUE(torch::equal(skipped.stems[s].second, all.stems[s].second)) << "stem " << s;
                // Not strictly fewer: with one overlap there is no border to skip, and in other
                // cases the last batch may also hold a chunk that is needed.
                EXPECT_LE(skippedCalls, allCalls);
                fewerCalls += skippedCalls < allCalls;
            }
    // Without this, the test would also pass if no batch were ever left out.
    EXPECT_GT(fewerCalls, 0) << "no case skipped a batch";
}
