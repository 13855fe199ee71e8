#include "service/ChunkedSeparation.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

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

DemixResult demix_track(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                        const torch::Device& device, int64_t fileIndex, int64_t fileCount)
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
        config.useAmp(false);  // mixed precision does nothing on the CPU

        c10::InferenceMode inference; // no autograd records: less bookkeeping than a no-grad guard
        const auto stems = prefer_target_instrument(config);
        const int64_t S = static_cast<int64_t>(stems.size());
        const int64_t channels = mixture.size(0);
        auto stemSum = torch::zeros({ S, channels, P }, torch::kFloat32);
        // The weights are the same for every stem and channel.
        auto weightSum = torch::zeros({ P }, torch::kFloat32);
        // Predictions at samples that only a ramp's zero end covers, so that
        // such samples keep the network's output instead of turning silent.
        // Room for them is made before the first chunk: a small allocation
        // that outlives a chunk's buffers pins the heap above them, and the
        // heap then grows by a chunk's output for every chunk.
        const int64_t chunkCount = (P + step - 1) / step;
        auto zeroWeightSamples = torch::empty({ 2 * chunkCount, S, channels }, torch::kFloat32);
        std::vector<int64_t> zeroWeightPositions;
        zeroWeightPositions.reserve(static_cast<size_t>(2 * chunkCount));

        std::vector<torch::Tensor> chunks;
        std::vector<std::pair<int64_t, int64_t>> locations;
        int64_t i = 0;
        while (i < P)
        {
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
                const auto output = network.separate(torch::stack(chunks));
                auto weights = window.clone();
                if (i - step == 0)
                    weights.narrow(0, 0, fade).fill_(1.0f);
                else if (i >= P)
                    weights.narrow(0, C - fade, fade).fill_(1.0f);

                for (size_t j = 0; j < chunks.size(); ++j)
                {
                    const auto [start, l] = locations[j];
                    auto part = output[static_cast<int64_t>(j)].narrow(-1, 0, l).to(torch::kCPU, torch::kFloat32);
                    part = part.expand({ S, channels, l });
                    const auto w = weights.narrow(0, 0, l);
                    stemSum.narrow(-1, start, l).add_(part * w);
                    weightSum.narrow(0, start, l).add_(w);
                    for (int64_t k : { int64_t(0), l - 1 })
                    {
                        if (w[k].item<float>() != 0.0f)
                            continue;
                        zeroWeightSamples[static_cast<int64_t>(zeroWeightPositions.size())].copy_(part.select(-1, k));
                        zeroWeightPositions.push_back(start + k);
                        if (l == 1)
                            break;
                    }
                }
                chunks.clear();
                locations.clear();
            }
        }

        // In place: the accumulators are the largest buffers of a run.
        auto result = stemSum.div_(weightSum);
        auto uncovered = weightSum.eq(0);
        std::map<int64_t, std::vector<int64_t>> predictionsAt;
        for (size_t n = 0; n < zeroWeightPositions.size(); ++n)
            if (uncovered[zeroWeightPositions[n]].item<bool>())
                predictionsAt[zeroWeightPositions[n]].push_back(static_cast<int64_t>(n));
        for (const auto& [position, entries] : predictionsAt)
            result.select(-1, position).copy_(zeroWeightSamples.index_select(0, torch::tensor(entries)).mean(0));
        result.nan_to_num_(0.0);
        if (padded)
            result = result.narrow(-1, border, L0);

        DemixResult out;
        for (int64_t k = 0; k < S; ++k)
            out.stems.emplace_back(stems[static_cast<size_t>(k)], result[k]);
        return out;
    }
    catch (const std::exception& e)
    {
        const std::string text = errorReason(e);
        printLine("Error during separation: " + text);
        return { {}, true, text };
    }
}
}
