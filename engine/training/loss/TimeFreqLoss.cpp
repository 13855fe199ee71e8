/*
 * Adds two weighted loss terms and builds ready pairings of such terms from YAML options.
 * TimeFreqOptions::read turns the mapping into a plain struct, whose nested time_kwargs and
 * freq_kwargs are passed on unopened to the factories of the inner losses. The variant
 * constructors only pick two inner losses and hand them to WeightedTimeFreqLoss, which wraps,
 * registers and later evaluates them.
 */
#include "training/loss/TimeFreqLoss.h"

#include "models/common/ModelOptionReader.h"
#include "training/loss/ComplexSpectrogramLoss.h"
#include "training/loss/MultiStemLoss.h"
#include "training/loss/SignalNoiseLoss.h"
#include "training/loss/TorchLosses.h"

namespace pexora
{
WeightedTimeFreqLoss::WeightedTimeFreqLoss(std::shared_ptr<LossModule> time_loss_,
                                           std::shared_ptr<LossModule> freq_loss_, double time_weight_,
                                           double freq_weight_, bool multi_stem)
    : LossModule("WeightedTimeFreqLoss")
{
    // The fallback has to precede the wrapping: run later, it would find freq_loss_ already
    // holding a wrapper around null. Both terms then share one inner module.
    if (!freq_loss_)
        freq_loss_ = time_loss_;
    if (multi_stem)
    {
        time_loss_ = std::make_shared<MultiStemLoss>(time_loss_, batch_keys::audio);
        freq_loss_ = std::make_shared<MultiStemLoss>(freq_loss_, batch_keys::spectrogram);
    }
    time_loss = register_module("time_loss", time_loss_);
    freq_loss = register_module("freq_loss", freq_loss_);
    time_weight = time_weight_;
    freq_weight = freq_weight_;
}

torch::Tensor WeightedTimeFreqLoss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    // Both terms see the same pair of tensors. With weights 1.0 and 0.5 and term values 0.2 and
    // 0.4 the result is 0.2 + 0.2 = 0.4.
    const auto timeTerm = time_weight * time_loss->forward(estimate, target);
    const auto freqTerm = freq_weight * freq_loss->forward(estimate, target);
    return timeTerm + freqTerm;
}

torch::Tensor WeightedTimeFreqLoss::forward(const LossRecord& output, const LossRecord& batch)
{
    const auto timeTerm = time_weight * time_loss->forward(output, batch);
    const auto freqTerm = freq_weight * freq_loss->forward(output, batch);
    return timeTerm + freqTerm;
}

TimeFreqOptions TimeFreqOptions::read(const YAML::Node& kwargs, const std::string& owner)
{
    ModelOptionReader reader(kwargs, owner);
    TimeFreqOptions options;
    reader.read("time_weight", options.time_weight);
    reader.read("freq_weight", options.freq_weight);
    options.time_kwargs = reader.node("time_kwargs");
    options.freq_kwargs = reader.node("freq_kwargs");
    reader.read("multi_stem", options.multi_stem);
    reader.finish();
    for (const auto* key : { "time_kwargs", "freq_kwargs" })
    {
        // The first letter tells the two keys apart. An absent or null node passes; a scalar such
        // as "freq_kwargs: 3" or a sequence is reported under its key.
        const auto node = key[0] == 't' ? options.time_kwargs : options.freq_kwargs;
        if (node.IsDefined() && !node.IsNull() && !node.IsMap())
            reader.typeError(key, "null or a mapping of options");
    }
    return options;
}

// "L1Loss" must stay a key of torchLosses(), since the lookup result is dereferenced at once.
TimeFreqLossA::TimeFreqLossA(const TimeFreqOptions& o)
    : WeightedTimeFreqLoss((*torchLosses().find("L1Loss"))(o.time_kwargs),
                           std::make_shared<ComplexSpectrogramLossA>(o.freq_kwargs), o.time_weight, o.freq_weight,
                           o.multi_stem)
{
}

TimeFreqLossB::TimeFreqLossB(const TimeFreqOptions& o)
    : WeightedTimeFreqLoss((*torchLosses().find("MSELoss"))(o.time_kwargs),
                           std::make_shared<ComplexSpectrogramLossB>(o.freq_kwargs), o.time_weight, o.freq_weight,
                           o.multi_stem)
{
}

TimeFreqSignalNoiseLoss::TimeFreqSignalNoiseLoss(const TimeFreqOptions& o)
    : WeightedTimeFreqLoss(SignalNoiseRatioLoss::from_options(o.time_kwargs),
                           SignalNoiseRatioLoss::from_options(o.freq_kwargs), o.time_weight, o.freq_weight,
                           o.multi_stem)
{
}
}
