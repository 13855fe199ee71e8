#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include "training/data/ItemRandom.h"
#include "training/data/TrainingRecords.h"
#include "training/data/WaveformAugmentations.h"

namespace pexora
{
class StemAugmentationBase : public torch::nn::Module
{
public:
    virtual TrackExampleBatch& forward(TrackExampleBatch& item, ItemRandom& random);
    virtual TrackExample& forward(TrackExample& item, ItemRandom& random);
};

// Augments each stem as configured per stem name, rebuilds the mixture as the
// stems' sum and, with `fix_clipping`, scales everything down together so no
// sample exceeds `clipping_threshold`. Configuration entries: a stem name, or
// "[all]" (every stem, first) or "[other]" (stems without an entry of their
// own), each {name: <class>, kwargs: {...}}; a "Compose" entry's kwargs are
// {transforms: [entries], kwargs: {...}}.
class StemAugmentationPipeline : public StemAugmentationBase
{
public:
    static constexpr const char* all_stems_key = "[all]";
    static constexpr const char* other_stems_key = "[other]";
    static constexpr double clipping_threshold = 1.0;

    StemAugmentationPipeline(const YAML::Node& augmentation_config, bool fix_clipping = true,
                             double clipping_headroom = 0.5, bool apply_other_with_all = false);
    // The configuration's `augmentation` section: the four options by name.
    static std::shared_ptr<StemAugmentationPipeline> from_section(const YAML::Node& section);

    TrackExampleBatch& forward(TrackExampleBatch& item, ItemRandom& random) override;
    TrackExample& forward(TrackExample& item, ItemRandom& random) override;
    static StemAudioMap& check_and_fix_clipping(StemAudioMap& audio, double clipping_headroom);
    TrackExampleBatch& check_and_fix_clipping(TrackExampleBatch& item) const;
    TrackExample& check_and_fix_clipping(TrackExample& item) const;

    bool has_other_stems_spec = false;
    bool has_all_stems_spec = false;
    const bool apply_other_with_all;
    torch::nn::ModuleDict augmentations { nullptr };
    const bool fix_clipping;
    const double clipping_headroom;

private:
    void augment(StemAudioMap& audio, ItemRandom& random);
    std::shared_ptr<WaveformAugmentation> augmentation(const std::string& key);
};
}
