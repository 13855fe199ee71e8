/*
 * Gives losses one way to look up stem maps in different records, and supplies the failing
 * defaults behind the two call forms. A subclass overrides the form it supports; the other then
 * throws.
 */
#include "training/loss/LossModule.h"

#include <stdexcept>

namespace pexora
{
// Only the addresses of the maps are kept, so the output must outlive this record. The same holds
// for the other constructors.
LossRecord::LossRecord(const SeparatorOutput& output)
    : maps { { batch_keys::audio, &output.audio }, { batch_keys::spectrogram, &output.spectrogram } }
{
}

LossRecord::LossRecord(const SeparatorBatch& batch)
    : maps { { batch_keys::audio, &batch.audio }, { batch_keys::spectrogram, &batch.spectrogram } }
{
}

// Such a batch has no spectrogram entry, so at("spectrogram") throws for it.
LossRecord::LossRecord(const TrackExampleBatch& batch) : maps { { batch_keys::audio, &batch.stem_audio } } {}

LossRecord::LossRecord(std::vector<std::pair<std::string, const StemAudioMap*>> representations)
    : maps(std::move(representations))
{
}

const StemAudioMap& LossRecord::at(const std::string& representation) const
{
    for (const auto& [key, map] : maps)
        if (key == representation)
            return *map;
    throw std::out_of_range("the record has no '" + representation + "' entry");
}

torch::Tensor LossModule::forward(const torch::Tensor&, const torch::Tensor&)
{
    throw std::invalid_argument(name() + " compares records (model output, batch), not tensors");
}

torch::Tensor LossModule::forward(const LossRecord&, const LossRecord&)
{
    throw std::invalid_argument(name() + " compares tensors (estimate, target), not records");
}

// "none" hands back the tensor unchanged, so the caller gets one value per element, not a scalar.
torch::Tensor reduceLoss(const torch::Tensor& values, const std::string& reduction)
{
    if (reduction == "mean")
        return values.mean();
    if (reduction == "sum")
        return values.sum();
    if (reduction == "none")
        return values;
    throw std::invalid_argument("reduction must be \"mean\", \"sum\" or \"none\", not \"" + reduction + "\"");
}
}
