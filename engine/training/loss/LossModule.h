#pragma once

#include <torch/torch.h>

#include <string>
#include <utility>
#include <vector>

#include "models/bandsplit/SeparatorBatch.h"
#include "training/data/TrainingRecords.h"

namespace pexora
{
// A record's per-stem maps by representation ("audio", "spectrogram"), as a
// record loss reads a model output or a batch.
class LossRecord
{
public:
    LossRecord(const SeparatorOutput& output);
    LossRecord(const SeparatorBatch& batch);
    LossRecord(const TrackExampleBatch& batch);
    LossRecord(std::vector<std::pair<std::string, const StemAudioMap*>> representations);

    // The map under `representation`; a missing one is an error naming it.
    const StemAudioMap& at(const std::string& representation) const;

private:
    std::vector<std::pair<std::string, const StemAudioMap*>> maps;
};

// Base of every training loss. A loss compares tensors (estimate, target) or
// records (model output, batch); a loss called with the form it does not take
// fails naming itself.
class LossModule : public torch::nn::Module
{
public:
    explicit LossModule(std::string name) : torch::nn::Module(name) {}

    virtual torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target);
    virtual torch::Tensor forward(const LossRecord& output, const LossRecord& batch);
};

// "mean", "sum" or "none" over a tensor of per-element or per-example losses.
torch::Tensor reduceLoss(const torch::Tensor& values, const std::string& reduction);
}
