/*
 * Cuts the frequency axis into bands, runs a separate layer on each and joins the results in the
 * same order. Encoding and decoding both take their cuts from edges(), counted in strided rows, so
 * an encoder and a decoder with equal band counts hand each other matching bands. Encoding
 * multiplies the edges by the stride because its input has not been strided yet.
 */
#include "models/demucs/MultiBandWrapper.h"

#include <stdexcept>
#include <string>

namespace pexora
{
MultiBandWrapper::MultiBandWrapper(std::shared_ptr<DemucsLevelLayer> layer, int64_t bands)
    : first(layer), bandCount(bands)
{
    if (bands < 1)
        throw std::invalid_argument("Demucs multi-band wrapper: the band count must be at least 1, got "
                                    + std::to_string(bands));
    if (!layer->options().frequency || !layer->options().padding)
        throw std::invalid_argument("Demucs multi-band wrapper: only a padded frequency level can be split into "
                                    "bands (not the last frequency level nor a time-only level)");
    layerOptions = layer->options();
    last_frequency_level = layer->last_frequency_level;
    layers = register_module("layers", torch::nn::ModuleList());
    // Band 0 and `first` are the same object. Only the list registers it, so its parameters appear
    // once, under layers.0.
    layers->push_back(layer);
    for (int64_t i = 1; i < bands; ++i)
        layers->push_back(layer->fresh());
}

std::shared_ptr<DemucsLevelLayer> MultiBandWrapper::fresh() const
{
    // Only one new layer is needed here, since the constructor creates the other bands from it.
    return std::make_shared<MultiBandWrapper>(first->fresh(), bandCount);
}

DemucsLevelLayer& MultiBandWrapper::band(size_t i)
{
    return *layers[i]->as<DemucsLevelLayer>();
}

std::vector<int64_t> MultiBandWrapper::edges(int64_t rows) const
{
    // With fewer rows than bands, at least one band would be empty.
    if (rows < bandCount)
        throw std::invalid_argument("Demucs multi-band wrapper: " + std::to_string(rows)
                                    + " strided frequency rows cannot make " + std::to_string(bandCount) + " bands");
    std::vector<int64_t> e;
    // Rounding down spreads the remainder: 10 rows in 4 bands give edges 0, 2, 5, 7, 10. Sizes
    // differ by at most one and the last edge is exactly `rows`.
    for (int64_t b = 0; b <= bandCount; ++b)
        e.push_back(b * rows / bandCount);
    return e;
}

torch::Tensor MultiBandWrapper::encode(const torch::Tensor& x, const c10::optional<torch::Tensor>& inject)
{
    const auto s = layerOptions.level_stride;
    if (x.dim() != 4 || x.size(2) % s != 0)
        throw std::invalid_argument("Demucs multi-band wrapper: expects (B, C, F, T) with F a whole number of "
                                    "strides of "
                                    + std::to_string(s));
    const auto e = edges(x.size(2) / s);
    std::vector<torch::Tensor> outputs;
    // With stride 4 and 40 input rows in 4 bands, band 1 covers strided rows 2 to 5, so it reads
    // 12 rows starting at row 8. Each band receives the whole `inject`.
    for (size_t b = 0; b + 1 < e.size(); ++b)
        outputs.push_back(band(b).encode(x.narrow(2, e[b] * s, (e[b + 1] - e[b]) * s), inject));
    return torch::cat(outputs, 2);
}

std::pair<torch::Tensor, torch::Tensor>
MultiBandWrapper::decode(const torch::Tensor& x, const c10::optional<torch::Tensor>& skip, int64_t length)
{
    if (x.dim() != 4)
        throw std::invalid_argument("Demucs multi-band wrapper: expects (B, C, F, T) features");
    if (skip && skip->sizes() != x.sizes())
        throw std::invalid_argument("Demucs multi-band wrapper: the skip does not match the input's shape");
    const auto e = edges(x.size(2));
    std::vector<torch::Tensor> outputs, pres;
    for (size_t b = 0; b + 1 < e.size(); ++b)
    {
        const auto n = e[b + 1] - e[b];
        // Stays empty when there is no skip, so the band's layer sees the same absence as the
        // wrapper.
        c10::optional<torch::Tensor> part;
        if (skip)
            part = skip->narrow(2, e[b], n);
        auto [out, pre] = band(b).decode(x.narrow(2, e[b], n), part, length);
        outputs.push_back(out);
        pres.push_back(pre);
    }
    return { torch::cat(outputs, 2), torch::cat(pres, 2) };
}
}
