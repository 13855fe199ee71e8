/*
 * Splits a mixture into overlapping chunks, runs them through the network in batches and averages
 * the estimates where chunks overlap. Each chunk's start and unpadded length are queued beside it,
 * so its output can be added back at the right place. Sums and counts build up on the CPU over the
 * whole track, and one division at the end turns them into the stems. An interrupt is checked
 * before each chunk and drops everything summed so far.
 */
#include "service/DemucsSeparation.h"

#include <algorithm>
#include <stdexcept>

#include "service/SeparationProgress.h"

namespace pexora
{
DemixResult demix_track_demucs(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                               const torch::Device& device, int64_t fileIndex, int64_t fileCount)
{
    const auto stems = config.instruments();
    const int64_t S = static_cast<int64_t>(stems.size());
    const int64_t C = config.demucsChunkSize();
    const int64_t N = config.overlapCount();
    if (C < 1 || N < 1 || N > C)
        throw std::runtime_error("chunk length must be positive and the overlap count between 1 and it");
    // Since N is at most C, the step is at least 1 and the loop always advances. With C = 8, N = 2
    // and 10 samples the step is 4: chunks start at 0, 4 and 8, with 8, 6 and 2 valid samples.
    const int64_t step = C / N;
    const int64_t batchSize = config.batchSize();
    if (batchSize < 1)
        throw std::runtime_error("batch size must be at least 1");
    config.useAmpRequired(); // mixed precision does nothing on the CPU

    torch::NoGradGuard noGrad;
    const int64_t L0 = mixture.size(-1);
    const int64_t channels = mixture.size(0);
    auto stemSum = torch::zeros({ S, channels, L0 }, torch::kFloat32);
    auto counts = torch::zeros({ L0 }, torch::kFloat32);

    std::vector<torch::Tensor> chunks;
    std::vector<std::pair<int64_t, int64_t>> locations;
    int64_t i = 0;
    while (i < L0)
    {
        if (publishChunkProgress(fileIndex, fileCount, static_cast<double>(i) / static_cast<double>(L0),
                                 "Separation interrupted"))
            return { {}, true, {} };
        const int64_t valid = std::min(C, L0 - i);
        auto part = mixture.narrow(-1, i, valid).to(device);
        // torch::stack needs equal lengths, so a chunk that runs past the end is filled with zeros
        // on the right; only its valid part is used later.
        if (valid < C)
            part = torch::constant_pad_nd(part, { 0, C - valid }, 0);
        chunks.push_back(part);
        locations.emplace_back(i, valid);
        i += step;
        // The second test flushes the last batch, which may be smaller than batchSize.
        if (static_cast<int64_t>(chunks.size()) >= batchSize || i >= L0)
        {
            const auto output = network.separate(torch::stack(chunks));
            // Extra outputs would index past the end of locations.
            if (output.size(0) > static_cast<int64_t>(chunks.size()))
                throw std::runtime_error("the network returned more chunks than it was given");
            for (int64_t j = 0; j < output.size(0); ++j)
            {
                const auto [start, l] = locations[static_cast<size_t>(j)];
                // Cuts off the padding and brings the estimate to the CPU sums; expand repeats
                // dimensions of size 1, such as a mono estimate over several channels.
                auto estimate = output[j].narrow(-1, 0, l).to(torch::kCPU, torch::kFloat32).expand({ S, channels, l });
                stemSum.narrow(-1, start, l).add_(estimate);
                counts.narrow(0, start, l).add_(static_cast<float>(progressCap));
            }
            chunks.clear();
            locations.clear();
        }
    }
    // Samples that no output covered have a count of zero; their 0/0 gives NaN, which becomes
    // silence.
    auto result = stemSum.div_(counts).nan_to_num_(0.0);
    DemixResult out;
    for (int64_t k = 0; k < S; ++k)
        out.stems.emplace_back(stems[static_cast<size_t>(k)], result[k]);
    // Stems are paired by index, so the network's output order must match the instrument list.
    // Each one is a view into the same result tensor.
    return out;
}
}
