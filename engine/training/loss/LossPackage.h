#pragma once

#include "training/NameRegistry.h"
#include "training/loss/LossModule.h"

namespace pexora
{
// The loss classes a training configuration names first: ConfiguredMultiStemLoss,
// TimeFreqLossA, TimeFreqLossB, TimeFreqSignalNoiseLoss, SignalNoiseRatioLoss,
// SignalNoiseModeLoss.
const NameRegistry<LossModule>& lossPackage();
// Our signal-to-noise losses, our time-plus-frequency losses and our
// complex-spectrogram losses, each as one namespace of parse_loss's path.
const NameRegistry<LossModule>& signalNoiseLosses();
const NameRegistry<LossModule>& timeFreqLosses();
const NameRegistry<LossModule>& complexSpectrogramLosses();
}
