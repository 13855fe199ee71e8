#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models/roformer/BsRoformerModel.h"

namespace roformer_bench
{
// Floating-point operations of one band-split RoFormer forward call on one
// chunk, counted from the options (a multiply-add is two), part by part.
struct ForwardFlops
{
    std::vector<std::pair<std::string, double>> parts;
    double total() const;
};

ForwardFlops countForwardFlops(const pexora::BsRoformerOptions& options, int64_t chunkSamples);

// A matrix product (rows x inner) . (inner x columns) of the network and how
// many times one forward call of a chunk batch runs it.
struct GemmShape
{
    int64_t rows, inner, columns;
    double callsPerBatch;
    double flops() const
    {
        return 2.0 * static_cast<double>(rows) * static_cast<double>(inner) * static_cast<double>(columns);
    }
};

// The products of the transformer stacks, the band split and the mask heads
// for a batch of `batch` chunks, per call of that batch.
std::vector<GemmShape> dominantGemmShapes(const pexora::BsRoformerOptions& options, int64_t chunkSamples,
                                          int64_t batch);
}
