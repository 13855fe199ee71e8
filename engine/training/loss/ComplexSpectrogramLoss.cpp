/*
 * Views complex spectrograms as real tensors and hands them to a wrapped real-valued loss, so real
 * and imaginary parts count as separate elements. With L1Loss and mean reduction, 3+4i against 0
 * costs 3.5, not the modulus 5.
 */
#include "training/loss/ComplexSpectrogramLoss.h"

#include "training/loss/TorchLosses.h"

namespace pexora
{
ComplexSpectrogramLoss::ComplexSpectrogramLoss(std::shared_ptr<LossModule> loss_)
    : LossModule("ComplexSpectrogramLoss"), loss(register_module("loss", std::move(loss_)))
{
}

torch::Tensor ComplexSpectrogramLoss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    return loss->forward(torch::view_as_real(estimate), torch::view_as_real(target));
}

ComplexSpectrogramLossA::ComplexSpectrogramLossA(const YAML::Node& kwargs)
    : ComplexSpectrogramLoss((*torchLosses().find("L1Loss"))(kwargs))
{
}

ComplexSpectrogramLossB::ComplexSpectrogramLossB(const YAML::Node& kwargs)
    : ComplexSpectrogramLoss((*torchLosses().find("MSELoss"))(kwargs))
{
}
}
