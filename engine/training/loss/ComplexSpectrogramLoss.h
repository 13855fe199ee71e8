#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>

#include "training/loss/LossModule.h"

namespace pexora
{
// Applies a real-valued loss to complex spectrograms, real and imaginary parts
// laid out along an added last axis.
class ComplexSpectrogramLoss : public LossModule
{
public:
    explicit ComplexSpectrogramLoss(std::shared_ptr<LossModule> loss);
    using LossModule::forward;
    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;

    const std::shared_ptr<LossModule> loss;
};

// Around L1Loss, built from its keyword options.
class ComplexSpectrogramLossA : public ComplexSpectrogramLoss
{
public:
    explicit ComplexSpectrogramLossA(const YAML::Node& kwargs = {});
};

// Around MSELoss, built from its keyword options.
class ComplexSpectrogramLossB : public ComplexSpectrogramLoss
{
public:
    explicit ComplexSpectrogramLossB(const YAML::Node& kwargs = {});
};
}
