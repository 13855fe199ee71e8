#include "training/loss/LossPackage.h"

#include "training/loss/ComplexSpectrogramLoss.h"
#include "training/loss/MultiStemLoss.h"
#include "training/loss/SignalNoiseLoss.h"
#include "training/loss/TimeFreqLoss.h"

namespace pexora
{
namespace
{
template <typename Loss>
NameRegistry<LossModule>::Factory timeFreq(const char* name)
{
    return [name](const YAML::Node& kwargs) { return std::make_shared<Loss>(TimeFreqOptions::read(kwargs, name)); };
}

std::pair<std::string, NameRegistry<LossModule>::Factory> entry(const char* name,
    NameRegistry<LossModule>::Factory factory)
{
    return { name, std::move(factory) };
}

const auto signalNoiseRatio = [](const YAML::Node& kwargs) -> std::shared_ptr<LossModule> {
    return SignalNoiseRatioLoss::from_options(kwargs);
};
const auto signalNoiseMode = [](const YAML::Node& kwargs) -> std::shared_ptr<LossModule> {
    return SignalNoiseModeLoss::from_options(kwargs);
};
}

const NameRegistry<LossModule>& signalNoiseLosses()
{
    static const NameRegistry<LossModule> registry("signal-to-noise losses",
        { entry("SignalNoiseRatioLoss", signalNoiseRatio), entry("SignalNoiseModeLoss", signalNoiseMode) });
    return registry;
}

const NameRegistry<LossModule>& timeFreqLosses()
{
    static const NameRegistry<LossModule> registry("time-plus-frequency losses",
        { entry("TimeFreqLossA", timeFreq<TimeFreqLossA>("TimeFreqLossA")), entry("TimeFreqLossB", timeFreq<TimeFreqLossB>("TimeFreqLossB")),
            entry("TimeFreqSignalNoiseLoss", timeFreq<TimeFreqSignalNoiseLoss>("TimeFreqSignalNoiseLoss")) });
    return registry;
}

const NameRegistry<LossModule>& complexSpectrogramLosses()
{
    static const NameRegistry<LossModule> registry("complex-spectrogram losses",
        { entry("ComplexSpectrogramLossA",
              [](const YAML::Node& kwargs) { return std::make_shared<ComplexSpectrogramLossA>(kwargs); }),
            entry("ComplexSpectrogramLossB",
                [](const YAML::Node& kwargs) { return std::make_shared<ComplexSpectrogramLossB>(kwargs); }) });
    return registry;
}

const NameRegistry<LossModule>& lossPackage()
{
    static const NameRegistry<LossModule> registry("band-split losses",
        { entry("ConfiguredMultiStemLoss",
              [](const YAML::Node& kwargs) { return ConfiguredMultiStemLoss::from_options(kwargs); }),
            entry("TimeFreqLossA", timeFreq<TimeFreqLossA>("TimeFreqLossA")), entry("TimeFreqLossB", timeFreq<TimeFreqLossB>("TimeFreqLossB")),
            entry("TimeFreqSignalNoiseLoss", timeFreq<TimeFreqSignalNoiseLoss>("TimeFreqSignalNoiseLoss")),
            entry("SignalNoiseRatioLoss", signalNoiseRatio), entry("SignalNoiseModeLoss", signalNoiseMode) });
    return registry;
}
}
