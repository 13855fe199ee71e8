#pragma once

#include <torch/torch.h>

#include <memory>

#include "models/unet/FoldedSpectrogramNetwork.h"
#include "models/unet/UperNetSwinModel.h"

namespace pexora
{
// Spectrogram network whose core is a UperNet on a Swin backbone seeing the
// entry features as an image (time x frequency); its input projection and
// both classifiers are replaced to take and give the entry width. Model
// options: activation_kind, subband_count, channel_count.
class UperSwinMaskNet : public FoldedSpectrogramNetwork
{
public:
    explicit UperSwinMaskNet(const SeparationConfig& config);

    std::shared_ptr<UperNetSwinModel> upernet_model;

protected:
    torch::Tensor core(const torch::Tensor& features) override { return upernet_model->forward(features).prediction; }
};
}
