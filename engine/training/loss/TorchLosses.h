/*
 * Declares four losses that share one pattern: settings fixed at construction, a tensor forward,
 * and a registry that creates them by name.
 */
#pragma once

#include <string>

#include "training/NameRegistry.h"
#include "training/loss/LossModule.h"

namespace pexora
{
// libtorch's element-wise losses as loss modules, built from the keyword
// options of their PyTorch namesakes.
class L1Loss : public LossModule
{
public:
    explicit L1Loss(std::string reduction = "mean");
    using LossModule::forward;
    // Overriding one overload hides the base's others, such as the one taking records; the
    // using-declaration above makes them callable again.
    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;
    const std::string reduction;
};

class MSELoss : public LossModule
{
public:
    explicit MSELoss(std::string reduction = "mean");
    using LossModule::forward;
    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;
    const std::string reduction;
};

class SmoothL1Loss : public LossModule
{
public:
    explicit SmoothL1Loss(std::string reduction = "mean", double beta = 1.0);
    using LossModule::forward;
    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;
    const std::string reduction;
    // Difference at which the quadratic part turns linear; zero or more.
    const double beta;
};

class HuberLoss : public LossModule
{
public:
    explicit HuberLoss(std::string reduction = "mean", double delta = 1.0);
    using LossModule::forward;
    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;
    const std::string reduction;
    // Same turning point as beta in SmoothL1Loss, but strictly positive and also the slope of the
    // linear part.
    const double delta;
};

// "L1Loss", "MSELoss", "SmoothL1Loss", "HuberLoss".
const NameRegistry<LossModule>& torchLosses();
}
