/*
 * Turns a separation configuration into a ready network: get_model reads the training values every
 * kind shares, finds the configured kind in a table and hands that kind's own section to the
 * matching builder. A builder works in three steps whose order matters: it reads the options,
 * checks them against a budget and only then constructs the model, because these sizes decide how
 * much the construction would allocate. Option structs start from their defaults, then take the
 * training values, then what the section gives. The functions keep no state between calls.
 */
#include "models/demucs/DemucsFactory.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "models/common/ConfigurationBudget.h"
#include "models/common/ModelOptionReader.h"

namespace pexora
{
namespace
{
// Training keyword options, in their order.
const char* const trainingOptionNames[] = { "stem_names", "audio_channel_count", "sample_rate", "segment_length" };

// Stem names come from the configuration's instruments, the other values from its training
// section. The number of stems is not limited here; checkLevels does that later, with 1 to 64. The
// segment is read as a whole number of seconds and then wrapped in the ExactRatio that the option
// structs hold.
DemucsTrainingValues readTrainingValues(const SeparationConfig& config)
{
    DemucsTrainingValues v;
    v.stem_names = config.instruments();
    ModelOptionReader training(config.section(config_keys::training), "Demucs (training section)");
    training.require(config_keys::channels, v.audio_channel_count);
    training.require(config_keys::samplerate, v.sample_rate);
    int64_t seconds = 0;
    training.require(config_keys::segment, seconds);
    // The limits also bound the product built from them later: 3600 seconds at a rate of 768000
    // give 2764800000 samples, too many for 32 bits but far within int64_t.
    ConfigurationBudget budget("Demucs (training section)");
    budget.within(config_keys::channels, v.audio_channel_count, 1, 64);
    budget.within(config_keys::samplerate, v.sample_rate, 1, 768000);
    budget.within(config_keys::segment, seconds, 1, 3600);
    v.segment_length = ExactRatio(seconds);
    return v;
}

std::string modelKind(const SeparationConfig& config)
{
    const auto& root = config.root();
    // Indexing is tried only on a map. For any other root the default node stands in, which
    // yaml-cpp reports as defined but null, so the null test below is what turns it into the
    // "missing" error.
    const YAML::Node kind = root.IsMap() ? root[config_keys::modelKind] : YAML::Node();
    if (!kind.IsDefined() || kind.IsNull())
        throw std::runtime_error(std::string("configuration entry ") + config_keys::modelKind + " is missing");
    // Lists and maps stop here. A number is a scalar too, so a kind of 5 passes as the text "5"
    // and is refused by get_model when it matches no table entry.
    if (!kind.IsScalar())
        throw std::runtime_error(std::string("configuration entry ") + config_keys::modelKind + " must be a text");
    return kind.as<std::string>();
}

// The sizes every kind shares, within their ranges, and the parameters and
// one segment's activations estimated level by level before anything is
// built: widths grow by width_growth and the signal shrinks by level_stride.
template <typename Options>
ConfigurationBudget checkLevels(const std::string& kind, const Options& o, bool spectral)
{
    using B = ConfigurationBudget;
    ConfigurationBudget budget(kind);
    budget.within("stem_names", static_cast<int64_t>(o.stem_names.size()), 1, 64);
    budget.within("first_level_width", o.first_level_width, 1, 1 << 14);
    // The condition states what is allowed, so a NaN is refused as well: each comparison with it
    // is false. The same holds for branch_option_2 below.
    budget.require(o.width_growth > 0.0 && o.width_growth <= 16.0, "width_growth", "must lie above 0 and at most 16");
    budget.within("level_count", o.level_count, 0, 16);
    budget.within("level_kernel_size", o.level_kernel_size, 1, 1 << 10);
    // The lower bound of 1 matters beyond plausibility, since the loop below divides the signal
    // length by this value.
    budget.within("level_stride", o.level_stride, 1, 1 << 10);
    budget.within("branch_option_1", o.branch_option_1, 0, 64);
    budget.require(o.branch_option_2 >= 1.0 && o.branch_option_2 <= 1 << 14, "branch_option_2",
                   "must lie between 1 and 16384");
    // This is a plain run-time test, so an option struct must have an fft_size member even if it
    // is only checked with spectral false.
    if (spectral)
        budget.within("fft_size", o.fft_size, 2, 1 << 16);
    // Ten seconds at 44100 give 441000 samples. With two channels and four stems the segment line
    // below counts 2 * 2 * (2 + 4) = 24 values per sample, 10584000 in all.
    const auto samples = o.segment_length.timesTruncated(o.sample_rate);
    const auto stems = static_cast<int64_t>(o.stem_names.size());
    double width = static_cast<double>(o.first_level_width);
    int64_t previous = o.audio_channel_count * (spectral ? 4 : 1);
    int64_t length = samples;
    budget.activations("segment", B::times(samples, 2 * o.audio_channel_count * (2 + stems)));
    for (int64_t level = 0; level < o.level_count; ++level)
    {
        // Tested before the conversion below, so the double is known to fit an integer. A width of
        // exactly 65536 still passes. Starting at 16384 with a growth of 16, level 1 would have
        // 262144 channels and is refused.
        if (width > double(1 << 16))
            budget.refuse("option 'level_count' " + std::to_string(o.level_count) + " with width_growth "
                          + std::to_string(o.width_growth) + " makes level " + std::to_string(level)
                          + " wider than 65536 channels");
        // A growth below 1 can shrink the width under one channel: 48 halved six times is 0.75,
        // which truncates to 0. The floor keeps such a level counted as one channel wide.
        const auto w = std::max<int64_t>(1, static_cast<int64_t>(width));
        // Encoder and decoder convolutions (and the residual branches) of
        // each domain, twice for the hybrid's two domains.
        const auto convolutions = B::times(B::times(w, previous + 2 * w), 4 * o.level_kernel_size);
        const auto branches = B::times(B::times(o.branch_option_1, w), 8 * w);
        // For a spectral kind with two channels, width 48, kernel 8 and branch_option_1 of 2,
        // level 0 starts from previous = 8. The convolutions come to 48 * (8 + 96) * 32 = 159744
        // and the branches to 2 * 48 * 384 = 36864, so 393216 parameters are charged after
        // doubling.
        budget.parameters("level_count", B::times(2, B::plus(convolutions, branches)));
        budget.activations("level_count", B::times(B::times(w, length + 1), 4));
        previous = w;
        // The unrounded width is carried on, so truncation does not add up: with a growth of 1.5,
        // 364.5 counts as 364 channels but leads to 546.75, not 546.
        width *= o.width_growth;
        // With a stride of 4, 441000 samples become 110250 and then 27562. The floor of 1 keeps
        // deep levels from being counted as empty.
        length = std::max<int64_t>(1, length / o.level_stride);
    }
    return budget;
}

using KindBuilder = std::function<SeparationNetworkPtr(const YAML::Node&, const DemucsTrainingValues&)>;

// Entries keep the order written here, which is also the order in which get_model lists the names
// in its error text. A new kind needs an entry here and a section of the same name in the
// configuration.
std::vector<std::pair<std::string, KindBuilder>> kindTable()
{
    return {
        { demucs_kinds::waveform,
          [](const YAML::Node& s, const DemucsTrainingValues& t) -> SeparationNetworkPtr {
              const auto o = readSmallDemucsOptions(s, t, demucs_kinds::waveform);
              // The returned budget is dropped because this kind has nothing to add to it; the
              // call matters only for its checks.
              checkLevels(demucs_kinds::waveform, o, false);
              return std::make_shared<WaveformDemucsModel>(o);
          } },
        { demucs_kinds::spectral,
          [](const YAML::Node& s, const DemucsTrainingValues& t) -> SeparationNetworkPtr {
              const auto o = readSmallDemucsOptions(s, t, demucs_kinds::spectral);
              checkLevels(demucs_kinds::spectral, o, true);
              return std::make_shared<SpectralDemucsModel>(o);
          } },
        { demucs_kinds::hybridTransformer,
          [](const YAML::Node& s, const DemucsTrainingValues& t) -> SeparationNetworkPtr {
              const auto o = readDemucs4htOptions(s, t);
              // The budget is kept here, so the transformer's parameters are charged to the same
              // object as the levels.
              auto budget = checkLevels(demucs_kinds::hybridTransformer, o, true);
              budget.within("subband_count", o.subband_count, 1, 64);
              budget.within("time_only_stride", o.time_only_stride, 1, 1 << 10);
              budget.within("bottleneck_width", o.bottleneck_width, 0, 1 << 14);
              budget.within("transformer_layer_count", o.transformer_layer_count, 0, 64);
              budget.within("transformer_option_04", o.transformer.head_count, 1, 256);
              budget.require(o.transformer.feed_forward_scale > 0.0 && o.transformer.feed_forward_scale <= 64.0,
                             "transformer_option_03", "must lie above 0 and at most 64");
              // Self- and cross-attention layers of both branches at the
              // deepest width (or the bottleneck's).
              const auto deepest =
                  static_cast<double>(o.first_level_width)
                  * std::pow(o.width_growth, static_cast<double>(std::max<int64_t>(0, o.level_count - 1)));
              // A bottleneck_width of 0 means no separate bottleneck, so the deepest level's width
              // counts: 48 doubled over four levels gives 48 * 8 = 384.
              const auto w = o.bottleneck_width > 0 ? o.bottleneck_width : static_cast<int64_t>(deepest);
              // Adding 1 before truncating keeps a fractional scale from being underestimated: 4.5
              // counts as 5, and so does 4.0. At width 384 and scale 4 a layer costs 384 * 384 *
              // 18 = 2654208, and five layers in two branches ten times that.
              const auto layer =
                  ConfigurationBudget::times(ConfigurationBudget::times(w, w),
                                             8 + 2 * static_cast<int64_t>(o.transformer.feed_forward_scale + 1.0));
              budget.parameters("transformer_layer_count",
                                ConfigurationBudget::times(2 * o.transformer_layer_count, layer));
              return std::make_shared<Demucs4htModel>(o);
          } },
    };
}

// Takes single fields by reference so that both option structs can use it. Channels and rate are
// neighbouring parameters of the same type, so swapping them at a call would still compile.
void applyTrainingValues(const DemucsTrainingValues& t, std::vector<std::string>& stems, int64_t& channels,
                         int64_t& rate, ExactRatio& segment)
{
    stems = t.stem_names;
    channels = t.audio_channel_count;
    rate = t.sample_rate;
    segment = t.segment_length;
}

// Reads a nullable number: absent keeps the target, null clears it.
void readNullableNumber(ModelOptionReader& reader, const std::string& name, std::optional<double>& target)
{
    const auto node = reader.node(name);
    if (!node.IsDefined())
        return;
    // An explicit null differs from a missing entry: it empties the optional even where the struct
    // has a default. It is handled before the read into a plain double, which has no way to hold
    // "no value".
    if (node.IsNull())
    {
        target.reset();
        return;
    }
    double value = 0.0;
    reader.read(name, value);
    target = value;
}

// An absent entry keeps the target, while a given list replaces it whole, so an empty list clears
// it. Unlike in readNullableNumber, null is a type error here, as it is not a sequence.
void readNumberList(ModelOptionReader& reader, const std::string& name, std::vector<double>& target)
{
    const auto node = reader.node(name);
    if (!node.IsDefined())
        return;
    if (!node.IsSequence())
        reader.typeError(name, "a list of numbers");
    // Items are gathered apart from the target, which is not touched while they are being
    // converted.
    std::vector<double> values;
    try
    {
        for (const auto& item : node)
            values.push_back(item.as<double>());
    }
    catch (const YAML::Exception&)
    {
        reader.typeError(name, "a list of numbers");
    }
    target = std::move(values);
}
}

// The training values are set first and have no read of their own below, since get_model refuses
// those names in this section. A new option needs its read above finish.
Demucs4htOptions readDemucs4htOptions(const YAML::Node& section, const DemucsTrainingValues& training)
{
    Demucs4htOptions o;
    applyTrainingValues(training, o.stem_names, o.audio_channel_count, o.sample_rate, o.segment_length);
    ModelOptionReader r(section, "Demucs4htModel");
    r.read("first_level_width", o.first_level_width);
    r.read("time_first_level_width", o.time_first_level_width);
    r.read("width_growth", o.width_growth);
    r.read("fft_size", o.fft_size);
    r.read("subband_count", o.subband_count);
    r.read("wiener_iteration_count", o.wiener_iteration_count);
    r.read("training_wiener_iteration_count", o.training_wiener_iteration_count);
    r.read("wiener_residual_flag", o.wiener_residual_flag);
    r.read("complex_parts_as_channels", o.complex_parts_as_channels);
    r.read("level_count", o.level_count);
    r.read("layer_option_flag", o.layer_option_flag);
    r.read("level_wrapper_setting", o.level_wrapper_setting);
    r.read("wrapped_level_count", o.wrapped_level_count);
    r.read("freq_embedding_weight", o.freq_embedding_weight);
    r.read("freq_embedding_option_2", o.freq_embedding_option_2);
    r.read("freq_embedding_option_1", o.freq_embedding_option_1);
    r.read("level_kernel_size", o.level_kernel_size);
    r.read("time_only_stride", o.time_only_stride);
    r.read("level_stride", o.level_stride);
    r.read("decoder_context", o.decoder_context);
    r.read("encoder_context", o.encoder_context);
    r.read("staged_option_start_level", o.staged_option_start_level);
    r.read("layer_option_value", o.layer_option_value);
    r.read("branch_mode_bits", o.branch_mode_bits);
    r.read("branch_option_1", o.branch_option_1);
    r.read("branch_option_2", o.branch_option_2);
    r.read("branch_option_3", o.branch_option_3);
    r.read("bottleneck_width", o.bottleneck_width);
    r.read("transformer_layer_count", o.transformer_layer_count);
    // These keys are numbered while many of the fields are named, and the reads do not strictly
    // follow the numbers: 20 comes before 19, and 06 is last. Match a field by its key, not by its
    // place.
    auto& t = o.transformer;
    r.read("transformer_option_02", t.position_embedding);
    r.read("transformer_option_03", t.feed_forward_scale);
    r.read("transformer_option_04", t.head_count);
    r.read("transformer_option_07", t.dropout);
    r.read("transformer_option_08", t.max_positions);
    r.read("transformer_option_09", t.norm_in);
    r.read("transformer_option_10", t.norm_in_group);
    r.read("transformer_option_11", t.group_norm);
    r.read("transformer_option_12", t.norm_first);
    r.read("transformer_option_13", t.norm_out);
    r.read("transformer_option_14", t.max_period);
    r.read("transformer_option_15", t.weight_decay);
    readNullableNumber(r, "transformer_option_16", t.learning_rate);
    r.read("transformer_option_17", t.layer_scale);
    r.read("transformer_option_18", t.gelu);
    r.read("transformer_option_20", t.position_weight);
    r.read("transformer_option_19", t.random_shift);
    r.read("transformer_option_21", t.option_21);
    r.read("transformer_option_22", t.option_22);
    readNumberList(r, "transformer_option_23", t.option_23);
    r.read("transformer_option_24", t.option_24);
    r.read("transformer_option_25", t.option_25);
    r.read("transformer_option_26", t.option_26);
    r.read("transformer_option_27", t.option_27);
    r.read("transformer_option_28", t.option_28);
    r.read("transformer_option_29", t.option_29);
    r.read("transformer_option_30", t.option_30);
    r.read("transformer_option_31", t.option_31);
    r.read("transformer_option_06", t.cross_first);
    r.read("weight_rescale_reference", o.weight_rescale_reference);
    r.read("use_segment_length", o.use_segment_length);
    r.finish();
    return o;
}

SmallDemucsOptions readSmallDemucsOptions(const YAML::Node& section, const DemucsTrainingValues& training,
                                          const std::string& kind)
{
    SmallDemucsOptions o;
    applyTrainingValues(training, o.stem_names, o.audio_channel_count, o.sample_rate, o.segment_length);
    ModelOptionReader r(section, kind);
    r.read("first_level_width", o.first_level_width);
    r.read("width_growth", o.width_growth);
    r.read("level_count", o.level_count);
    r.read("level_kernel_size", o.level_kernel_size);
    r.read("level_stride", o.level_stride);
    r.read("encoder_context", o.encoder_context);
    r.read("decoder_context", o.decoder_context);
    r.read("branch_mode_bits", o.branch_mode_bits);
    r.read("branch_option_1", o.branch_option_1);
    r.read("branch_option_2", o.branch_option_2);
    r.read("branch_option_3", o.branch_option_3);
    r.read("layer_option_flag", o.layer_option_flag);
    r.read("staged_option_start_level", o.staged_option_start_level);
    r.read("layer_option_value", o.layer_option_value);
    r.read("weight_rescale_reference", o.weight_rescale_reference);
    // Only the spectral kind reads these four; for the waveform kind the fields keep their struct
    // defaults.
    if (kind == demucs_kinds::spectral)
    {
        r.read("fft_size", o.fft_size);
        r.read("complex_parts_as_channels", o.complex_parts_as_channels);
        r.read("wiener_iteration_count", o.wiener_iteration_count);
        r.read("wiener_residual_flag", o.wiener_residual_flag);
    }
    r.finish();
    return o;
}

SeparationNetworkPtr get_model(const SeparationConfig& config)
{
    const auto training = readTrainingValues(config);
    const auto table = kindTable();
    const auto kind = modelKind(config);
    const KindBuilder* builder = nullptr;
    std::string names;
    // The entries are bound by reference, so builder points into table, which has to live until
    // the call at the end. The loop does not stop at a match because names is collected on the way
    // for the error text.
    for (const auto& [name, build] : table)
    {
        names += (names.empty() ? "" : ", ") + name;
        if (name == kind)
            builder = &build;
    }
    if (!builder)
        throw std::invalid_argument(std::string(config_keys::modelKind) + " '" + kind + "' names no Demucs kind ("
                                    + names + ")");
    const auto section = config.section(kind);
    // A value given in both places is refused rather than letting one silently win:
    // audio_channel_count inside the kind's section is an error even if it equals the training
    // value.
    for (const char* name : trainingOptionNames)
        if (section[name].IsDefined())
            throw std::invalid_argument(kind + ": option '" + name
                                        + "' is given twice: the training section already sets it");
    return (*builder)(section, training);
}
}
