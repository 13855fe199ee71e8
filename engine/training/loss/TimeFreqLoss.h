#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>

#include "training/loss/LossModule.h"

namespace pexora
{
// time_weight x time loss + freq_weight x frequency loss; with multi_stem each
// term is a MultiStemLoss, the time term over "audio" and the frequency term
// over "spectrogram" of the output and batch records.
class WeightedTimeFreqLoss : public LossModule
{
public:
    WeightedTimeFreqLoss(std::shared_ptr<LossModule> time_loss, std::shared_ptr<LossModule> freq_loss = nullptr,
                         double time_weight = 1.0, double freq_weight = 1.0, bool multi_stem = true);

    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;
    torch::Tensor forward(const LossRecord& output, const LossRecord& batch) override;

    std::shared_ptr<LossModule> time_loss;
    std::shared_ptr<LossModule> freq_loss;
    double time_weight = 1.0;
    double freq_weight = 1.0;
};

// The variants' keyword options: time_weight, freq_weight, time_kwargs,
// freq_kwargs, multi_stem.
struct TimeFreqOptions
{
    double time_weight = 1.0;
    double freq_weight = 1.0;
    YAML::Node time_kwargs;
    YAML::Node freq_kwargs;
    bool multi_stem = true;

    static TimeFreqOptions read(const YAML::Node& kwargs, const std::string& owner);
};

// L1Loss in time, ComplexSpectrogramLossA in frequency.
class TimeFreqLossA : public WeightedTimeFreqLoss
{
public:
    explicit TimeFreqLossA(const TimeFreqOptions& options = {});
};

// MSELoss in time, ComplexSpectrogramLossB in frequency.
class TimeFreqLossB : public WeightedTimeFreqLoss
{
public:
    explicit TimeFreqLossB(const TimeFreqOptions& options = {});
};

// Two separate SignalNoiseRatioLoss terms.
class TimeFreqSignalNoiseLoss : public WeightedTimeFreqLoss
{
public:
    explicit TimeFreqSignalNoiseLoss(const TimeFreqOptions& options = {});
};
}
