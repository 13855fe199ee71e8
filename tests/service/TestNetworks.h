#pragma once

#include <functional>

#include "models/common/SeparationNetwork.h"
#include "models/common/SeparationConfig.h"

namespace engine_test
{
// A network whose separation is a function of the chunk batch.
class LambdaNetwork : public pexora::SeparationNetwork
{
public:
    using Body = std::function<torch::Tensor(const torch::Tensor&)>;
    explicit LambdaNetwork(Body b) : body(std::move(b)) {}
    pexora::StemChunkBatch separate(const pexora::AudioChunkBatch& batch) override
    {
        ++calls;
        return body(batch);
    }
    Body body;
    int calls = 0;
};

// stems x the chunk: stem k = (k + 1) x mixture.
inline LambdaNetwork::Body scaledStems(int64_t stems)
{
    return [stems](const torch::Tensor& batch) {
        return batch.unsqueeze(1) * torch::arange(1, stems + 1, torch::kFloat32).view({ 1, -1, 1, 1 });
    };
}

// stems x the chunk: stem k = (k + 1) / 4 x mixture plus a ramp over the
// position in the chunk, so the overlap-add weights and the chunk borders
// show in the result (a plain multiple of the mixture would hide them).
inline LambdaNetwork::Body positionDependentStems(int64_t stems)
{
    return [stems](const torch::Tensor& batch) {
        const auto offset = torch::arange(batch.size(-1), torch::kFloat32).view({ 1, 1, 1, -1 }) / batch.size(-1);
        const auto scale = torch::arange(1, stems + 1, torch::kFloat32).view({ 1, -1, 1, 1 }) / 4.0;
        return batch.unsqueeze(1) * scale + 0.2 * offset;
    };
}

// A configuration from YAML text, checked as the job worker does.
pexora::SeparationConfig configFrom(const std::string& yaml, const std::string& modelType = "bs_roformer");

// chunk_size, num_overlap and batch_size with the given stems.
std::string chunkingYaml(int64_t chunk, int64_t overlap, int64_t batch, const std::string& stems = "[a, b]",
                         const std::string& extraTraining = "");
}
