/*
 * Maps configuration names to factories that read keyword options and build losses. Each registry
 * is a function-local static, built on the first call and shared afterwards. The three smaller
 * registries are the ones parse_loss searches, while lossPackage() combines most of their entries
 * with the multi-stem loss.
 */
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
    // The lambda keeps only the pointer, so `name` must outlive the registry; string literals do.
    // The name is also passed on to the option reading.
    return [name](const YAML::Node& kwargs) { return std::make_shared<Loss>(TimeFreqOptions::read(kwargs, name)); };
}

std::pair<std::string, NameRegistry<LossModule>::Factory> lossEntry(const char* name,
                                                                    NameRegistry<LossModule>::Factory factory)
{
    return { name, std::move(factory) };
}

// The declared return type converts the concrete pointer to the base pointer. Being a named
// object, the factory can be listed in two registries without repeating it.
const auto signalNoiseRatio = [](const YAML::Node& kwargs) -> std::shared_ptr<LossModule> {
    return SignalNoiseRatioLoss::from_options(kwargs);
};
const auto signalNoiseMode = [](const YAML::Node& kwargs) -> std::shared_ptr<LossModule> {
    return SignalNoiseModeLoss::from_options(kwargs);
};
}

const NameRegistry<LossModule>& signalNoiseLosses()
{
    static const NameRegistry<LossModule> registry(
        "signal-to-noise losses",
        { lossEntry("SignalNoiseRatioLoss", signalNoiseRatio), lossEntry("SignalNoiseModeLoss", signalNoiseMode) });
    return registry;
}

const NameRegistry<LossModule>& timeFreqLosses()
{
    static const NameRegistry<LossModule> registry(
        "time-plus-frequency losses",
        { lossEntry("TimeFreqLossA", timeFreq<TimeFreqLossA>("TimeFreqLossA")),
          lossEntry("TimeFreqLossB", timeFreq<TimeFreqLossB>("TimeFreqLossB")),
          lossEntry("TimeFreqSignalNoiseLoss", timeFreq<TimeFreqSignalNoiseLoss>("TimeFreqSignalNoiseLoss")) });
    return registry;
}

// These two are not in lossPackage(), so a configuration reaches them through parse_loss, for
// instance as the inner loss of ConfiguredMultiStemLoss.
const NameRegistry<LossModule>& complexSpectrogramLosses()
{
    static const NameRegistry<LossModule> registry(
        "complex-spectrogram losses",
        { lossEntry("ComplexSpectrogramLossA",
                    [](const YAML::Node& kwargs) { return std::make_shared<ComplexSpectrogramLossA>(kwargs); }),
          lossEntry("ComplexSpectrogramLossB",
                    [](const YAML::Node& kwargs) { return std::make_shared<ComplexSpectrogramLossB>(kwargs); }) });
    return registry;
}

// Entries for the time-plus-frequency and signal-to-noise losses repeat those of the smaller
// registries, so a renamed or added class has to be changed in both places to be found by both
// routes.
const NameRegistry<LossModule>& lossPackage()
{
    static const NameRegistry<LossModule> registry(
        "band-split losses",
        { lossEntry("ConfiguredMultiStemLoss",
                    [](const YAML::Node& kwargs) { return ConfiguredMultiStemLoss::from_options(kwargs); }),
          lossEntry("TimeFreqLossA", timeFreq<TimeFreqLossA>("TimeFreqLossA")),
          lossEntry("TimeFreqLossB", timeFreq<TimeFreqLossB>("TimeFreqLossB")),
          lossEntry("TimeFreqSignalNoiseLoss", timeFreq<TimeFreqSignalNoiseLoss>("TimeFreqSignalNoiseLoss")),
          lossEntry("SignalNoiseRatioLoss", signalNoiseRatio), lossEntry("SignalNoiseModeLoss", signalNoiseMode) });
    return registry;
}
}
