#pragma once

#include "models/demucs/DemucsLayers.h"

namespace pexora
{
// Splits the frequency axis into `bands` bands of (nearly) equal row counts
// and gives each its own copy of the wrapped layer: the given layer serves
// the lowest band, fresh copies the others. Band edges fall on whole strides,
// so a wrapped encoder and decoder split their rows alike. Only padded
// frequency layers can be wrapped. Members: layers.<band>.
class MultiBandWrapper : public DemucsLevelLayer
{
public:
    MultiBandWrapper(std::shared_ptr<DemucsLevelLayer> layer, int64_t bands);

    torch::Tensor encode(const torch::Tensor& x, const c10::optional<torch::Tensor>& inject) override;
    std::pair<torch::Tensor, torch::Tensor> decode(const torch::Tensor& x, const c10::optional<torch::Tensor>& skip,
                                                   int64_t length) override;
    std::shared_ptr<DemucsLevelLayer> fresh() const override;

    torch::nn::ModuleList layers;

private:
    // Band edges on the strided (narrow) side for `rows` strided rows.
    std::vector<int64_t> edges(int64_t rows) const;
    DemucsLevelLayer& band(size_t i);

    std::shared_ptr<DemucsLevelLayer> first;
    int64_t bandCount;
};
}
