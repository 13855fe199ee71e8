/*
 * Cuts a feature map into three frequency bands, shrinks each with its own strided convolution,
 * and reverses this with transposed convolutions. The downsampler pads every band so that its
 * stride fits, and reports the lengths from before the padding. The upsampler needs those lengths,
 * plus the shrunken ones, to locate each band in the joined map and trim off what the padding
 * added. Settings, convolutions and bands are matched by position, not by key.
 */
#include "models/scnet/BandResampling.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "models/scnet/FeatureMapAxes.h"

namespace pexora
{
std::pair<int64_t, int64_t> bandBoundaries(int64_t rows, double lowShare, double midShare)
{
    const auto f = static_cast<double>(rows);
    // With 10 rows and shares 0.25 and 0.5 this gives 3 and 8, so the bands hold 3, 5 and 2 rows.
    return { static_cast<int64_t>(std::ceil(f * lowShare)),
             static_cast<int64_t>(std::ceil(f * (lowShare + midShare))) };
}

std::pair<int64_t, int64_t> bandPadding(int64_t length, int64_t stride, int64_t kernel)
{
    // Length 21 at stride 4 needs 3 rows, split 1 and 2. The outer modulus turns a full stride
    // into 0 when the length already fits, as with 20. At stride 1, kernel 3 gets 2 rows, one on
    // each side, which keeps the length.
    const auto total = stride == 1 ? kernel - stride : (stride - length % stride) % stride;
    return { total / 2, total - total / 2 };
}

BandDownsampler::BandDownsampler(int64_t input_channels, int64_t output_channels, const BandSettings& band_settings)
{
    // Two shares are enough to place both boundaries; the highest band takes the rows that remain,
    // whatever share its own entry gives.
    if (band_settings.size() < 2)
        throw std::invalid_argument("BandDownsampler: band_settings needs the entries lowest_band and middle_band");
    band_convs = register_module("band_convs", torch::nn::ModuleList());
    for (const auto& [key, band] : band_settings)
    {
        // Kernel and stride are 1 along time, so frames are neither mixed nor dropped. Padding is
        // 0 because forward pads each band by its own length.
        band_convs->push_back(
            torch::nn::Conv2d(torch::nn::Conv2dOptions(input_channels, output_channels, { band.kernel_length, 1 })
                                  .stride({ band.band_stride, 1 })
                                  .padding(0)));
        band_strides.push_back(band.band_stride);
        band_kernels.push_back(band.kernel_length);
    }
    low_ratio = band_settings[0].second.band_share;
    mid_ratio = band_settings[1].second.band_share;
}

std::pair<std::vector<torch::Tensor>, std::vector<int64_t>> BandDownsampler::forward(const torch::Tensor& x)
{
    requireFourAxes(x, "BandDownsampler", "(batch, channels, frequency, time)");
    const auto rows = x.size(2);
    const auto [a, b] = bandBoundaries(rows, low_ratio, mid_ratio);
    const std::vector<std::pair<int64_t, int64_t>> bands { { 0, a }, { a, b }, { b, rows } };
    std::vector<torch::Tensor> outputs;
    std::vector<int64_t> full_lengths;
    const auto count = std::min(bands.size(), band_convs->size());
    for (size_t i = 0; i < count; ++i)
    {
        const auto [start, end] = bands[i];
        auto band = x.slice(2, start, end);
        // Taken before padding, because this is the length the upsampler has to restore.
        full_lengths.push_back(end - start);
        const auto [before, after] = bandPadding(band.size(2), band_strides[i], band_kernels[i]);
        // Pad pairs run from the last axis backwards: the two zeros leave time alone, and before
        // and after go to frequency.
        band = torch::constant_pad_nd(band, { 0, 0, before, after });
        outputs.push_back(band_convs[i]->as<torch::nn::Conv2d>()->forward(band));
    }
    return { std::move(outputs), std::move(full_lengths) };
}

BandUpsampler::BandUpsampler(int64_t input_channels, int64_t output_channels, const BandSettings& band_settings)
{
    band_deconvs = register_module("band_deconvs", torch::nn::ModuleList());
    for (const auto& [key, band] : band_settings)
        band_deconvs->push_back(torch::nn::ConvTranspose2d(
            torch::nn::ConvTranspose2dOptions(input_channels, output_channels, { band.kernel_length, 1 })
                .stride({ band.band_stride, 1 })));
}

torch::Tensor BandUpsampler::forward(const torch::Tensor& x, const std::vector<int64_t>& reduced_lengths,
                                     const std::vector<int64_t>& full_lengths)
{
    requireFourAxes(x, "BandUpsampler", "(batch, channels, frequency, time)");
    // The top band runs from l0 + l1 to the end of the axis, so its own reduced length is not
    // needed.
    if (reduced_lengths.size() < 2)
        throw std::invalid_argument("BandUpsampler: needs the reduced lengths of the two lower bands");
    const auto l0 = reduced_lengths[0];
    const auto l1 = reduced_lengths[1];
    const auto rows = x.size(2);
    const std::vector<std::pair<int64_t, int64_t>> bands { { 0, l0 }, { l0, l0 + l1 }, { l0 + l1, rows } };
    std::vector<torch::Tensor> outputs;
    const auto count = std::min(bands.size(), band_deconvs->size());
    for (size_t i = 0; i < count; ++i)
    {
        const auto [start, end] = bands[i];
        auto up = band_deconvs[i]->as<torch::nn::ConvTranspose2d>()->forward(x.slice(2, start, end));
        // at() throws std::out_of_range when there are fewer full lengths than bands.
        const auto length = full_lengths.at(i);
        // Trims the surplus evenly. At stride 4 and kernel 4, a band of 18 rows was padded by 1
        // and 1 to 20 and shrunk to 5; the transposed convolution returns 20, d is 1, and rows 1
        // to 18 are kept.
        const auto d = std::abs(length - up.size(2)) / 2;
        outputs.push_back(up.slice(2, d, d + length));
    }
    return torch::cat(outputs, 2);
}
}
