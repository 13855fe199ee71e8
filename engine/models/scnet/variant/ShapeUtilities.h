#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace pexora
{
// A band's (start, end): fractions of an axis when made from ratios, row
// indices (end excluded) when made from lengths.
template <typename T>
using Interval = std::pair<T, T>;

// Contiguous intervals, one per size, the first starting at 0; each end is the
// running sum in the sizes' own arithmetic (so ratio rounding carries on).
std::vector<Interval<double>> create_intervals(const std::vector<double>& sizes);
std::vector<Interval<int64_t>> create_intervals(const std::vector<int64_t>& sizes);

// The rows of an axis of `rows` rows that a ratio interval covers:
// int(start x rows) up to int(end x rows), each truncated toward zero.
Interval<int64_t> bandRows(const Interval<double>& interval, int64_t rows);

// Output length of a convolution along one axis; int() of the true quotient
// plus one, truncated toward zero. The defaults describe a kernel-1 layer.
int64_t get_conv_output_shape(int64_t input_length, int64_t kernel_size = 1, int64_t padding = 0, int64_t dilation = 1,
                              int64_t stride = 1);

// The output padding that makes a transposed convolution of `input_length`
// rows give `output_length` rows; returned unchecked (may be negative).
int64_t get_convtranspose_output_padding(int64_t input_length, int64_t output_length, int64_t kernel_size = 1,
                                         int64_t padding = 0, int64_t dilation = 1, int64_t stride = 1);

struct SdLayerShapes
{
    // Per encoder level, each band's length before down-sampling.
    std::vector<std::vector<int64_t>> level_band_lengths;
    // Per encoder level, the rows each band's down-sampled output occupies.
    std::vector<std::vector<Interval<int64_t>>> level_band_intervals;
};

// The band geometry of `level_count` encoder levels on an axis of
// `input_length` rows, cut by ratios and thinned by kernel-1 strided
// convolutions.
SdLayerShapes compute_sd_layer_shapes(int64_t input_length, const std::vector<double>& band_split_ratios,
                                      const std::vector<int64_t>& band_strides, int64_t level_count);

// Mean over levels and bands of the fraction of each band's length that a
// level removes (1 - next / this); 0 with fewer than two levels.
double compute_gcr(const std::vector<std::vector<int64_t>>& level_band_lengths);
}
