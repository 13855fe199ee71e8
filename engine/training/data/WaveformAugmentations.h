#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "training/NameRegistry.h"
#include "training/data/ItemRandom.h"

namespace pexora
{
// One waveform augmentation: a layer applied to one signal tensor (channels x
// samples, or items x channels x samples with one draw per item).
class WaveformAugmentation : public torch::nn::Module
{
public:
    virtual torch::Tensor forward(const torch::Tensor& samples, ItemRandom& random) = 0;
};

// Scales by a gain drawn uniformly in dB, with probability p.
class Gain : public WaveformAugmentation
{
public:
    Gain(double min_gain_in_db, double max_gain_in_db, double p);
    torch::Tensor forward(const torch::Tensor& samples, ItemRandom& random) override;

    const double min_gain_in_db, max_gain_in_db, p;
};

// Negates the signal with probability p.
class PolarityInversion : public WaveformAugmentation
{
public:
    explicit PolarityInversion(double p);
    torch::Tensor forward(const torch::Tensor& samples, ItemRandom& random) override;

    const double p;
};

// Applies its members in order, all together with probability p.
class Compose : public WaveformAugmentation
{
public:
    Compose(std::vector<std::shared_ptr<WaveformAugmentation>> transforms, double p);
    torch::Tensor forward(const torch::Tensor& samples, ItemRandom& random) override;

    torch::nn::ModuleList transforms;
    const double p;

private:
    std::vector<std::shared_ptr<WaveformAugmentation>> members;
};

// The plain augmentations by class name ("Gain", "PolarityInversion"), from
// keyword options; "Compose" is built by the pipeline from its members.
const NameRegistry<WaveformAugmentation>& waveformAugmentations();
inline constexpr const char* composite_class_name = "Compose";
std::shared_ptr<WaveformAugmentation> makeCompose(std::vector<std::shared_ptr<WaveformAugmentation>> members,
                                                  const YAML::Node& kwargs);
}
