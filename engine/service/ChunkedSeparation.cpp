#include "service/ChunkedSeparation.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "models/common/CallerModeParallel.h"
#include "models/common/ComputeThreads.h"
#include "models/common/MixedPrecision.h"
#include "service/EngineLog.h"
#include "service/ErrorReason.h"
#include "service/JobState.h"
#include "service/SeparationProgress.h"

namespace pexora
{
namespace
{
std::mutex windowMutex;
std::map<std::pair<int64_t, int64_t>, CrossfadeWindow> windows;

torch::Tensor ramp(int64_t count, double from, double to)
{
    return torch::linspace(from, to, count, torch::kFloat32);
}

// Mirror padding of the sample axis, without repeating the edge sample.
torch::Tensor reflectPad(const torch::Tensor& x, int64_t left, int64_t right)
{
    namespace F = torch::nn::functional;
    return F::pad(x.unsqueeze(0), F::PadFuncOptions({ left, right }).mode(torch::kReflect)).squeeze(0);
}

// Samples [start, start + length) of x padded by `border` mirrored samples at
// both ends (border < x's length), without making the padded copy: only the
// chunks that reach into a border gather their mirrored samples.
torch::Tensor mirroredSlice(const torch::Tensor& x, int64_t border, int64_t start, int64_t length)
{
    const int64_t samples = x.size(-1);
    const int64_t first = start - border;
    if (first >= 0 && first + length <= samples)
        return x.narrow(-1, first, length);
    auto index = torch::arange(first, first + length, torch::TensorOptions().dtype(torch::kLong).device(x.device()));
    index = torch::where(index < 0, -index, index);
    index = torch::where(index >= samples, 2 * (samples - 1) - index, index);
    return x.index_select(-1, index);
}
}

CrossfadeWindow _getWindowingArray(int64_t windowLength, int64_t fadeLength)
{
    std::lock_guard<std::mutex> lock(windowMutex);
    auto key = std::make_pair(windowLength, fadeLength);
    auto found = windows.find(key);
    if (found != windows.end())
        return found->second;
    if (windowLength < 1 || fadeLength < 1 || fadeLength > windowLength)
        throw std::invalid_argument("invalid cross-fade window size");
    auto window = torch::ones({ windowLength }, torch::kFloat32);
    window.narrow(0, windowLength - fadeLength, fadeLength).copy_(ramp(fadeLength, 1.0, 0.0));
    window.narrow(0, 0, fadeLength).copy_(ramp(fadeLength, 0.0, 1.0));
    windows.emplace(key, window);
    return window;
}

namespace
{
bool computePaddingOnlyBatches = false;

// An error raised by the sink, carried past the separation's own handler.
struct SinkFailure
{
    std::exception_ptr error;
};

// The overlap-add sums of the stretch of the padded mixture that chunks may
// still reach, from `origin` on; finished stretches leave at the front.
class OverlapAdd
{
public:
    OverlapAdd(int64_t stems, int64_t channels, int64_t span, int64_t zeroWeightRoom)
        : stemSum(torch::zeros({ stems, channels, span }, torch::kFloat32)),
          weightSum(torch::zeros({ span }, torch::kFloat32)),
          // Made before the first chunk: a small allocation that outlives a
          // chunk's buffers would pin the heap above them.
          zeroWeightSamples(torch::empty({ zeroWeightRoom, stems, channels }, torch::kFloat32))
    {
        zeroWeightPositions.reserve(static_cast<size_t>(zeroWeightRoom));
    }

    // Adds a chunk's prediction (stems x channels x l) at padded position
    // `start`, weighted by the first l window weights (host, contiguous).
    void add(int64_t start, const torch::Tensor& part, const torch::Tensor& weights)
    {
        const int64_t l = part.size(-1);
        const int64_t at = start - origin;
        if (at < 0 || at + l > weightSum.size(0))
            throw std::logic_error("a chunk reaches outside the overlap-add span");
        stemSum.narrow(-1, at, l).addcmul_(part, weights);
        weightSum.narrow(0, at, l).add_(weights);
        // Predictions at samples that only a ramp's zero end covers, so that
        // such samples keep the network's output instead of turning silent.
        const float* w = weights.data_ptr<float>();
        for (int64_t k : { int64_t(0), l - 1 })
        {
            if (w[k] != 0.0f)
                continue;
            if (static_cast<int64_t>(zeroWeightPositions.size()) == zeroWeightSamples.size(0))
                zeroWeightSamples = torch::cat({ zeroWeightSamples, torch::empty_like(zeroWeightSamples) });
            zeroWeightSamples[static_cast<int64_t>(zeroWeightPositions.size())].copy_(part.select(-1, k));
            zeroWeightPositions.push_back(start + k);
            if (l == 1)
                break;
        }
    }

    // Hands `use` the weighted mean over [origin, end), which no later chunk
    // may reach, made in place of its sums; the sums then move on to `end`.
    template <typename Use>
    void take(int64_t end, Use&& use)
    {
        const int64_t n = end - origin;
        auto result = stemSum.narrow(-1, 0, n);
        std::vector<int64_t> pending;
        {
            const float* weightsNow = weightSum.data_ptr<float>();
            std::map<int64_t, std::vector<int64_t>> predictionsAt;
            for (size_t e = 0; e < zeroWeightPositions.size(); ++e)
            {
                const int64_t position = zeroWeightPositions[e];
                if (position >= end)
                    pending.push_back(static_cast<int64_t>(e));
                else if (weightsNow[position - origin] == 0.0f)
                    predictionsAt[position].push_back(static_cast<int64_t>(e));
            }
            result.div_(weightSum.narrow(0, 0, n));
            for (const auto& [position, entries] : predictionsAt)
                result.select(-1, position - origin)
                    .copy_(zeroWeightSamples.index_select(0, torch::tensor(entries)).mean(0));
            result.nan_to_num_(0.0);
        }
        use(static_cast<const torch::Tensor&>(result));

        // What chunks may still reach moves to the front.
        std::vector<int64_t> keptPositions;
        for (size_t k = 0; k < pending.size(); ++k)
        {
            if (static_cast<int64_t>(k) != pending[k])
                zeroWeightSamples[static_cast<int64_t>(k)].copy_(zeroWeightSamples[pending[k]]);
            keptPositions.push_back(zeroWeightPositions[static_cast<size_t>(pending[k])]);
        }
        zeroWeightPositions.assign(keptPositions.begin(), keptPositions.end());
        // Each row shifts within itself: no second pair of sums is held. The
        // compute threads share the rows instead of waiting for one to move all.
        const int64_t span = weightSum.size(0);
        const int64_t rows = stemSum.numel() / span;
        float* stemRows = stemSum.data_ptr<float>();
        float* weightRow = weightSum.data_ptr<float>();
        parallelForInCallerModes(0, rows + 1, 1, [&](int64_t first, int64_t last) {
            for (int64_t r = first; r < last; ++r)
            {
                float* row = r < rows ? stemRows + r * span : weightRow;
                std::memmove(row, row + n, static_cast<size_t>(span - n) * sizeof(float));
                std::memset(row + span - n, 0, static_cast<size_t>(n) * sizeof(float));
            }
        });
        origin = end;
    }

private:
    torch::Tensor stemSum;   // contiguous, stems x channels x span
    torch::Tensor weightSum; // the same for every stem and channel
    torch::Tensor zeroWeightSamples;
    std::vector<int64_t> zeroWeightPositions;
    int64_t origin = 0;
};

// Collects the pieces into one stems x channels x samples tensor.
class CollectedStems : public StemSink
{
public:
    void begin(const std::vector<std::string>& names, int64_t channels, int64_t length) override
    {
        stems = names;
        samples = torch::empty({ static_cast<int64_t>(names.size()), channels, length }, torch::kFloat32);
    }
    void write(int64_t from, const torch::Tensor& piece) override
    {
        samples.narrow(-1, from, piece.size(-1)).copy_(piece);
    }
    std::vector<std::string> stems;
    torch::Tensor samples;
};
}

DemixResult demix_track_streamed(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                                 const torch::Device& device, int64_t fileIndex, int64_t fileCount, StemSink& sink)
{
    try
    {
        mixture = mixture.to(torch::kFloat32);
        const int64_t C = config.chunkSize();
        const int64_t N = config.overlapCount();
        if (C < 10 || N < 1 || N > C)
            throw std::runtime_error("chunk length must be at least 10 and the overlap count between 1 and it");
        const int64_t fade = C / 10;
        const int64_t step = C / N;
        const int64_t border = C - step;
        const int64_t L0 = mixture.size(-1);
        const auto window = _getWindowingArray(C, fade);

        const bool padded = L0 > 2 * border && border > 0;
        const int64_t P = padded ? L0 + 2 * border : L0;
        const int64_t batchSize = config.batchSize();
        if (batchSize < 1)
            throw std::runtime_error("batch size must be at least 1");
        config.useAmp(false);
        // Entered only for a network whose product weights were converted for
        // it (the flag on a CPU with bfloat16 instructions); float32 otherwise.
        MixedPrecisionContext mixedPrecision(network.bfloat16Products());

        c10::InferenceMode inference; // no autograd records: less bookkeeping than a no-grad guard
        const auto stems = prefer_target_instrument(config);
        const int64_t S = static_cast<int64_t>(stems.size());
        const int64_t channels = mixture.size(0);
        const auto toSink = [](auto&& call) {
            try
            {
                call();
            }
            catch (...)
            {
                throw SinkFailure { std::current_exception() };
            }
        };
        toSink([&] { sink.begin(stems, channels, L0); });

        // A batch reaches from its first chunk's start to its last chunk's
        // end; everything before the next chunk's start is final. Besides the
        // two ramp ends of each chunk of a batch, the ends of the chunks that
        // reach past a batch wait for later chunks.
        const int64_t span = std::min(P, (batchSize - 1) * step + C);
        OverlapAdd sums(S, channels, span, 2 * batchSize + (C + step - 1) / step + 1);
        int64_t emitted = 0; // result samples handed to the sink

        std::vector<torch::Tensor> chunks;
        std::vector<std::pair<int64_t, int64_t>> locations;
        // Chunks from here on cover only the mirrored border that comes off
        // the end. A batch of nothing but such chunks is left out; one that
        // also holds earlier chunks runs whole, so every kept sample sees the
        // same batches and window weights as without the skip.
        const int64_t paddingOnlyFrom = padded && !computePaddingOnlyBatches ? L0 + border : P;
        int64_t i = 0;
        while (i < P)
        {
            if (chunks.empty() && i >= paddingOnlyFrom)
                break;
            if (publishChunkProgress(fileIndex, fileCount, static_cast<double>(i) / static_cast<double>(P)))
                return { {}, true, {} };

            const int64_t valid = std::min(C, P - i);
            auto part = (padded ? mirroredSlice(mixture, border, i, valid) : mixture.narrow(-1, i, valid)).to(device);
            if (valid < C)
            {
                if (valid > C / 2)
                    part = reflectPad(part, 0, C - valid);
                else
                    part = torch::constant_pad_nd(part, { 0, C - valid }, 0);
            }
            chunks.push_back(part);
            locations.emplace_back(i, valid);
            i += step;

            if (static_cast<int64_t>(chunks.size()) >= batchSize || i >= P)
            {
                if (device.is_cpu())
                    fitComputeThreadsToLoad();
                const auto output = network.separate(torch::stack(chunks));
                auto weights = window.clone();
                if (i - step == 0)
                    weights.narrow(0, 0, fade).fill_(1.0f);
                else if (i >= P)
                    weights.narrow(0, C - fade, fade).fill_(1.0f);

                for (size_t j = 0; j < chunks.size(); ++j)
                {
                    const auto [start, l] = locations[j];
                    auto estimate = output[static_cast<int64_t>(j)].narrow(-1, 0, l).to(torch::kCPU, torch::kFloat32);
                    sums.add(start, estimate.expand({ S, channels, l }), weights.narrow(0, 0, l));
                }
                chunks.clear();
                locations.clear();

                // The border comes off the finished stretch.
                const int64_t end = std::min(i, P) - (padded ? border : 0);
                const int64_t upTo = std::min(end, L0);
                sums.take(std::min(i, P), [&](const torch::Tensor& finished) {
                    if (upTo <= emitted)
                        return;
                    const int64_t skip = finished.size(-1) - (end - emitted);
                    toSink([&] { sink.write(emitted, finished.narrow(-1, skip, upTo - emitted)); });
                    emitted = upTo;
                });
            }
        }
        return {};
    }
    catch (const SinkFailure& failure)
    {
        std::rethrow_exception(failure.error);
    }
    catch (const std::exception& e)
    {
        const std::string text = errorReason(e);
        printLine("Error during separation: " + text);
        // The whole error, backtrace and all, stays in the log.
        if (text != e.what())
            printLine(std::string("Traceback: ") + e.what());
        return { {}, true, text };
    }
}

void computePaddingOnlyBatchesForTests(bool on)
{
    computePaddingOnlyBatches = on;
}

DemixResult demix_track(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                        const torch::Device& device, int64_t fileIndex, int64_t fileCount)
{
    CollectedStems collected;
    auto result = demix_track_streamed(config, network, std::move(mixture), device, fileIndex, fileCount, collected);
    if (result.stopped)
        return result;
    for (size_t k = 0; k < collected.stems.size(); ++k)
        result.stems.emplace_back(collected.stems[k], collected.samples[static_cast<int64_t>(k)]);
    return result;
}
}
