/*
 * Computes element-wise regression losses and offers them by name to code that is configured
 * through YAML. The constructors check their settings first, so a loss that exists has a usable
 * reduction and, where it has one, a threshold in range. Every forward then produces the unreduced
 * element-wise values and leaves the reduction to reduceLoss, which keeps its meaning the same
 * across the four classes. The registry factories start from the default options, read the given
 * ones and construct a new module per call.
 */
#include "training/loss/TorchLosses.h"

#include "models/common/ModelOptionReader.h"

namespace pexora
{
namespace
{
// Tries the reduction on a one-element tensor and discards the result, so that a name reduceLoss
// refuses fails while the loss is being built instead of in the first training step. Returning the
// string lets the check run inside the initialiser of a const member.
std::string checkedReduction(std::string reduction)
{
    reduceLoss(torch::zeros({ 1 }), reduction);
    return reduction;
}
}

L1Loss::L1Loss(std::string reduction_) : LossModule("L1Loss"), reduction(checkedReduction(std::move(reduction_))) {}

torch::Tensor L1Loss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    return reduceLoss((estimate - target).abs(), reduction);
}

MSELoss::MSELoss(std::string reduction_) : LossModule("MSELoss"), reduction(checkedReduction(std::move(reduction_))) {}

// Squaring makes large errors dominate: differences of 1 and 3 contribute 1 and 9, where L1Loss
// would count 1 and 3.
torch::Tensor MSELoss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    return reduceLoss((estimate - target).pow(2), reduction);
}

SmoothL1Loss::SmoothL1Loss(std::string reduction_, double beta_)
    : LossModule("SmoothL1Loss"), reduction(checkedReduction(std::move(reduction_))), beta(beta_)
{
    // Zero is allowed: the quadratic zone vanishes and the loss equals the absolute error.
    if (beta < 0)
        throw std::invalid_argument("SmoothL1Loss: beta must not be negative");
}

torch::Tensor SmoothL1Loss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    // Below beta the value is 0.5 * d^2 / beta, from there on d - 0.5 * beta. With beta 1, a
    // difference of 0.5 gives 0.125 and one of 3 gives 2.5. Reduction::None keeps the values
    // element-wise for reduceLoss.
    return reduceLoss(torch::smooth_l1_loss(estimate, target, at::Reduction::None, beta), reduction);
}

HuberLoss::HuberLoss(std::string reduction_, double delta_)
    : LossModule("HuberLoss"), reduction(checkedReduction(std::move(reduction_))), delta(delta_)
{
    // Unlike beta above, zero is refused: delta also scales the linear part, so the loss would be
    // zero everywhere.
    if (delta <= 0)
        throw std::invalid_argument("HuberLoss: delta must be positive");
}

torch::Tensor HuberLoss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    // Up to delta the value is 0.5 * d^2, beyond it delta * (d - 0.5 * delta). With delta 2, a
    // difference of 1 gives 0.5 and one of 3 gives 2 * (3 - 1) = 4.
    return reduceLoss(torch::huber_loss(estimate, target, at::Reduction::None, delta), reduction);
}

const NameRegistry<LossModule>& torchLosses()
{
    // Built on the first call and kept until program exit, so callers may hold the returned
    // reference.
    static const NameRegistry<LossModule> registry("libtorch losses",
                                                   {
                                                       { "L1Loss",
                                                         [](const YAML::Node& kwargs) {
                                                             ModelOptionReader reader(kwargs, "L1Loss");
                                                             std::string reduction = "mean";
                                                             reader.read("reduction", reduction);
                                                             reader.finish();
                                                             return std::make_shared<L1Loss>(reduction);
                                                         } },
                                                       { "MSELoss",
                                                         [](const YAML::Node& kwargs) {
                                                             ModelOptionReader reader(kwargs, "MSELoss");
                                                             std::string reduction = "mean";
                                                             reader.read("reduction", reduction);
                                                             reader.finish();
                                                             return std::make_shared<MSELoss>(reduction);
                                                         } },
                                                       { "SmoothL1Loss",
                                                         [](const YAML::Node& kwargs) {
                                                             ModelOptionReader reader(kwargs, "SmoothL1Loss");
                                                             std::string reduction = "mean";
                                                             // Repeats the default of the constructor
                                                             // declaration; change both together, or a configured
                                                             // loss and a directly built one will differ.
                                                             double beta = 1.0;
                                                             reader.read("reduction", reduction);
                                                             reader.read("beta", beta);
                                                             reader.finish();
                                                             return std::make_shared<SmoothL1Loss>(reduction, beta);
                                                         } },
                                                       { "HuberLoss",
                                                         [](const YAML::Node& kwargs) {
                                                             ModelOptionReader reader(kwargs, "HuberLoss");
                                                             std::string reduction = "mean";
                                                             double delta = 1.0;
                                                             reader.read("reduction", reduction);
                                                             reader.read("delta", delta);
                                                             reader.finish();
                                                             return std::make_shared<HuberLoss>(reduction, delta);
                                                         } },
                                                   });
    return registry;
}
}
