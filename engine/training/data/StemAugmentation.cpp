/*
 * Builds waveform augmentations from configuration and applies them to the stems of an item or a
 * batch. The constructor turns each entry into a module stored under its key and records whether
 * the two special keys occur. Both forward overloads then go through augment, which changes the
 * stems in place in the record, replaces the mixture with their new sum and, if asked, rescales
 * the whole record. Random draws come from the caller's ItemRandom, so stem order affects which
 * draw a stem gets.
 */
#include "training/data/StemAugmentation.h"

#include <stdexcept>

#include "models/common/ModelOptionReader.h"

namespace pexora
{
// Both overloads throw, so a subclass that overrides only one of them fails loudly when given the
// other kind of record.
TrackExampleBatch& StemAugmentationBase::forward(TrackExampleBatch&, ItemRandom&)
{
    throw std::logic_error("this augmentation does not augment");
}

TrackExample& StemAugmentationBase::forward(TrackExample&, ItemRandom&)
{
    throw std::logic_error("this augmentation does not augment");
}

namespace
{
YAML::Node field(const YAML::Node& spec, const char* name, const std::string& key)
{
    if (!spec.IsMap())
        throw std::invalid_argument("augmentation '" + key + "' must be a mapping with name and kwargs");
    // The lookup is on a const node, so a missing name yields an undefined node and does not add
    // an entry to the configuration.
    const auto value = spec[name];
    if (!value.IsDefined())
        throw std::invalid_argument("augmentation '" + key + "' has no '" + name + "'");
    return value;
}

std::shared_ptr<WaveformAugmentation> buildPlain(const YAML::Node& spec, const std::string& key)
{
    const auto name = field(spec, "name", key).as<std::string>();
    return buildByName({ &waveformAugmentations() }, name, field(spec, "kwargs", key));
}
}

StemAugmentationPipeline::StemAugmentationPipeline(const YAML::Node& augmentation_config, bool fix_clipping_,
                                                   double clipping_headroom_, bool apply_other_with_all_)
    : apply_other_with_all(apply_other_with_all_), fix_clipping(fix_clipping_), clipping_headroom(clipping_headroom_)
{
    // A null configuration is accepted and builds no augmentations; forward still rebuilds the
    // mixture and applies the clipping step.
    if (augmentation_config.IsDefined() && !augmentation_config.IsNull() && !augmentation_config.IsMap())
        throw std::invalid_argument("augmentation_config must be a mapping from stem to augmentation");
    torch::OrderedDict<std::string, std::shared_ptr<torch::nn::Module>> built;
    if (augmentation_config.IsMap())
        for (const auto& entry : augmentation_config)
        {
            const auto key = entry.first.as<std::string>();
            const auto& spec = entry.second;
            if (key == other_stems_key)
                has_other_stems_spec = true;
            if (key == all_stems_key)
                has_all_stems_spec = true;
            std::shared_ptr<WaveformAugmentation> augmentation;
            // A composite entry has two levels of kwargs: the outer one holds transforms and an
            // inner kwargs, and the inner one goes to the composite itself. Members are built
            // first, in list order, each from its own name and kwargs.
            if (field(spec, "name", key).as<std::string>() == composite_class_name)
            {
                const auto options = field(spec, "kwargs", key);
                const auto members = field(options, "transforms", key);
                if (!members.IsSequence())
                    throw std::invalid_argument("augmentation '" + key + "': transforms must be a list");
                std::vector<std::shared_ptr<WaveformAugmentation>> built_members;
                for (const auto& member : members)
                    built_members.push_back(buildPlain(member, key));
                augmentation = makeCompose(std::move(built_members), field(options, "kwargs", key));
            }
            else
                augmentation = buildPlain(spec, key);
            // OrderedDict refuses a key it already holds, so a stem configured twice is an error
            // and not a silent override.
            built.insert(key, augmentation);
        }
    // Registering the dictionary makes the augmentations submodules, so calls such as train() and
    // to() on the pipeline reach them.
    augmentations = register_module("augmentations", torch::nn::ModuleDict(built));
}

std::shared_ptr<StemAugmentationPipeline> StemAugmentationPipeline::from_section(const YAML::Node& section)
{
    ModelOptionReader reader(section, "StemAugmentationPipeline");
    auto config = reader.node("augmentation_config");
    // These values apply when an option is left out. They repeat the constructor's defaults, so
    // change both together.
    bool fix_clipping = true, apply_other_with_all = false;
    double clipping_headroom = 0.5;
    reader.requirePresent("augmentation_config");
    reader.read("fix_clipping", fix_clipping);
    reader.read("clipping_headroom", clipping_headroom);
    reader.read("apply_other_with_all", apply_other_with_all);
    reader.finish();
    return std::make_shared<StemAugmentationPipeline>(config, fix_clipping, clipping_headroom, apply_other_with_all);
}

// Callers must know that the key exists, from contains() or from the two flags, before they ask
// for it.
std::shared_ptr<WaveformAugmentation> StemAugmentationPipeline::augmentation(const std::string& key)
{
    return std::dynamic_pointer_cast<WaveformAugmentation>((*augmentations)[key]);
}

void StemAugmentationPipeline::augment(StemAudioMap& audio, ItemRandom& random)
{
    for (auto& [stem, samples] : audio)
    {
        // The old mixture is skipped because it is replaced below by the sum of the augmented
        // stems.
        if (stem == mixture_stem)
            continue;
        if (has_all_stems_spec)
            samples = augmentation(all_stems_key)->forward(samples, random);
        // With entries "[all]", "vocals" and "[other]", vocals gets "[all]" and then its own
        // entry. Drums gets "[all]" alone, followed by "[other]" only if apply_other_with_all is
        // set. Without "[all]", drums gets just "[other]".
        if (augmentations->contains(stem))
            samples = augmentation(stem)->forward(samples, random);
        else if (has_other_stems_spec && (!has_all_stems_spec || apply_other_with_all))
            samples = augmentation(other_stems_key)->forward(samples, random);
    }
    torch::Tensor sum = torch::zeros({});
    bool any = false;
    for (const auto& [stem, samples] : audio)
        if (stem != mixture_stem)
        {
            // With a single stem the mixture shares its tensor. That holds up below because the
            // rescaling makes new tensors and does not write into the old ones.
            sum = any ? sum + samples : samples;
            any = true;
        }
    // Has to precede the clipping step, which measures the new mixture too: two stems peaking at
    // 0.8 can sum to 1.6.
    setNamedTensor(audio, mixture_stem, sum);
    if (fix_clipping)
        check_and_fix_clipping(audio, clipping_headroom);
}

TrackExampleBatch& StemAugmentationPipeline::forward(TrackExampleBatch& item, ItemRandom& random)
{
    augment(item.stem_audio, random);
    return item;
}

TrackExample& StemAugmentationPipeline::forward(TrackExample& item, ItemRandom& random)
{
    augment(item.stem_audio, random);
    return item;
}

StemAudioMap& StemAugmentationPipeline::check_and_fix_clipping(StemAudioMap& audio, double clipping_headroom)
{
    if (audio.empty())
        throw std::invalid_argument("check_and_fix_clipping: the record holds no audio");
    // One peak is taken over all stems and the mixture; in a batch it also spans every item, so
    // one loud item turns down the whole batch.
    double peak = 0.0;
    for (const auto& [stem, samples] : audio)
        peak = std::max(peak, samples.abs().max().item<double>());
    if (peak > clipping_threshold)
    {
        // The mixture only supplies the device and other tensor options for the factor, which is
        // kept in double until it is converted to each stem's type.
        const auto& mixture = namedTensor(audio, mixture_stem, "check_and_fix_clipping");
        const auto headroom_factor = torch::ones({ 1 }, mixture.options().dtype(torch::kDouble));
        // Multiplying by the threshold before dividing keeps a zero headroom's
        // new peak at exactly the threshold.
        const auto denominator = peak + headroom_factor * clipping_headroom;
        // Dividing everything by the same number keeps the mixture equal to the sum of its stems.
        // A peak of 1.5 with headroom 0.5 divides by 2.0, so the new peak is 0.75.
        for (auto& [stem, samples] : audio)
            samples = samples * clipping_threshold / denominator.to(samples.scalar_type());
    }
    return audio;
}

TrackExampleBatch& StemAugmentationPipeline::check_and_fix_clipping(TrackExampleBatch& item) const
{
    check_and_fix_clipping(item.stem_audio, clipping_headroom);
    return item;
}

TrackExample& StemAugmentationPipeline::check_and_fix_clipping(TrackExample& item) const
{
    check_and_fix_clipping(item.stem_audio, clipping_headroom);
    return item;
}
}
