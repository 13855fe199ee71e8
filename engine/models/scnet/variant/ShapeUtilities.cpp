/*
 * Works out the band geometry shared by the encoder and the decoder, as pure functions without
 * state. Ratios or lengths become contiguous intervals, and compute_sd_layer_shapes follows a
 * frequency axis through the encoder levels, each level's summed band outputs forming the next
 * level's axis. Its band lengths are also the input compute_gcr averages over.
 */
#include "models/scnet/variant/ShapeUtilities.h"

#include <algorithm>
#include <stdexcept>

namespace pexora
{
namespace
{
template <typename T>
std::vector<Interval<T>> intervalsOf(const std::vector<T>& sizes)
{
    std::vector<Interval<T>> result;
    T running = 0;
    for (const auto size : sizes)
    {
        // The end is the same sum that becomes the next start, so neighbouring intervals share one
        // exact bound and no gap or overlap can arise from rounding.
        result.emplace_back(running, running + size);
        running = running + size;
    }
    return result;
}
}

std::vector<Interval<double>> create_intervals(const std::vector<double>& sizes)
{
    return intervalsOf(sizes);
}

std::vector<Interval<int64_t>> create_intervals(const std::vector<int64_t>& sizes)
{
    return intervalsOf(sizes);
}

Interval<int64_t> bandRows(const Interval<double>& interval, int64_t rows)
{
    const auto f = static_cast<double>(rows);
    // A shared bound truncates to the same row for both neighbours. With 2049 rows, ratios 0.175
    // and 0.392 give rows 0 to 358 and 358 to 1161.
    return { static_cast<int64_t>(interval.first * f), static_cast<int64_t>(interval.second * f) };
}

int64_t get_conv_output_shape(int64_t input_length, int64_t kernel_size, int64_t padding, int64_t dilation,
                              int64_t stride)
{
    const auto a = input_length + 2 * padding;
    const auto b = a - dilation * (kernel_size - 1) - 1;
    // The quotient below is taken in floating point, where a zero stride would not trap but yield
    // a value that cannot be converted to an integer.
    if (stride == 0)
        throw std::domain_error("get_conv_output_shape: division by zero (stride 0)");
    const auto q = static_cast<double>(b) / static_cast<double>(stride);
    // Ten rows at kernel 1 and stride 4 give 9 / 4 + 1 = 3.25, so 3 rows. An empty band gives -1 /
    // 4 + 1 = 0.75, so 0 rows, where an integer division would have given 1.
    return static_cast<int64_t>(q + 1.0);
}

int64_t get_convtranspose_output_padding(int64_t input_length, int64_t output_length, int64_t kernel_size,
                                         int64_t padding, int64_t dilation, int64_t stride)
{
    auto r = output_length - (input_length - 1) * stride;
    r = r + 2 * padding;
    r = r - dilation * (kernel_size - 1);
    // Going from 3 rows back to 10 with kernel 1 and stride 4 gives 10 - 8 - 1 = 1 extra row.
    return r - 1;
}

SdLayerShapes compute_sd_layer_shapes(int64_t input_length, const std::vector<double>& band_split_ratios,
                                      const std::vector<int64_t>& band_strides, int64_t level_count)
{
    SdLayerShapes shapes;
    auto rows = input_length;
    const auto intervals = create_intervals(band_split_ratios);
    for (int64_t level = 0; level < level_count; ++level)
    {
        std::vector<int64_t> lengths;
        for (const auto& interval : intervals)
        {
            // The ratios are applied afresh to each level's shortened axis, with the same bandRows
            // call that SubbandEncoderBranch makes on its real input, so planned and actual rows
            // agree.
            const auto [start, end] = bandRows(interval, rows);
            lengths.push_back(end - start);
        }
        std::vector<int64_t> outputs;
        for (size_t k = 0; k < std::min(lengths.size(), band_strides.size()); ++k)
            outputs.push_back(get_conv_output_shape(lengths[k], 1, 0, 1, band_strides[k]));
        rows = 0;
        for (const auto o : outputs)
            rows += o;
        shapes.level_band_lengths.push_back(std::move(lengths));
        shapes.level_band_intervals.push_back(create_intervals(outputs));
    }
    return shapes;
}

double compute_gcr(const std::vector<std::vector<int64_t>>& level_band_lengths)
{
    double sum = 0.0;
    int64_t count = 0;
    for (size_t i = 0; i + 1 < level_band_lengths.size(); ++i)
    {
        const auto& row = level_band_lengths[i];
        const auto& next = level_band_lengths[i + 1];
        for (size_t k = 0; k < std::min(row.size(), next.size()); ++k)
        {
            // A band of 400 rows that has 100 at the next level contributes 0.75.
            sum += 1.0 - static_cast<double>(next[k]) / static_cast<double>(row[k]);
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}
}
