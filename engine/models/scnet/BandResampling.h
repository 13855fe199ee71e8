#pragma once

#include <torch/torch.h>

#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// One frequency band of an SCNet stage: its share of the frequency axis, its
// down-sampling factor and its kernel length along frequency.
struct BandSetting
{
    double band_share = 0.0;
    int64_t band_stride = 1;
    int64_t kernel_length = 1;
};

// The bands in frequency order, lowest first, under their keys
// ("lowest_band", "middle_band", "highest_band").
using BandSettings = std::vector<std::pair<std::string, BandSetting>>;

// The band boundaries of a frequency axis of `rows` rows: ceil(rows x low) and
// ceil(rows x (low + mid)), the two shares added first.
std::pair<int64_t, int64_t> bandBoundaries(int64_t rows, double lowShare, double midShare);

// Rows of zero padding (before, after) that a band of `length` rows gets
// before its strided convolution: kernel - 1 at stride 1, otherwise up to the
// next multiple of the stride; split with the smaller half in front.
std::pair<int64_t, int64_t> bandPadding(int64_t length, int64_t stride, int64_t kernel);

// Cuts (B, C, F, T) into three bands at fixed shares of F and down-samples
// each along frequency with a strided convolution of its own.
class BandDownsampler : public torch::nn::Module
{
public:
    BandDownsampler(int64_t input_channels, int64_t output_channels, const BandSettings& band_settings);

    // The down-sampled bands, lowest first, and each band's length before
    // down-sampling (end - start).
    std::pair<std::vector<torch::Tensor>, std::vector<int64_t>> forward(const torch::Tensor& x);

    torch::nn::ModuleList band_convs;
    std::vector<int64_t> band_strides;
    std::vector<int64_t> band_kernels;
    double low_ratio;
    double mid_ratio;
};

// Undoes BandDownsampler band by band: transposed convolutions, each band
// trimmed (centred) back to its full length, joined along frequency.
class BandUpsampler : public torch::nn::Module
{
public:
    BandUpsampler(int64_t input_channels, int64_t output_channels, const BandSettings& band_settings);

    torch::Tensor forward(const torch::Tensor& x, const std::vector<int64_t>& reduced_lengths,
                          const std::vector<int64_t>& full_lengths);

    torch::nn::ModuleList band_deconvs;
};
}
