/*
 * Turns a separation configuration into one of two SCNet models. Each builder reads its options,
 * compares the stem count with the configuration's selection, passes its sizes to a shared check
 * and constructs the model last, so that the checks come before the model's own allocations. The
 * shared check works on one struct of sizes plus the option names of the network at hand, so its
 * messages can use the names that network's configuration uses.
 */
#include "models/scnet/ScnetFactory.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "models/common/ConfigurationBudget.h"
#include "models/scnet/ScnetModel.h"
#include "models/scnet/variant/ScnetVariantModel.h"

namespace pexora
{
namespace
{
// The network's stem count has to equal the number of instruments the configuration selects; four
// stems against a selection of two throws, with both numbers in the message.
void requireSelectedStemCount(const std::string& network, const std::string& option, size_t count,
                              const SeparationConfig& config)
{
    const auto selected = prefer_target_instrument(config).size();
    if (count != selected)
        throw std::invalid_argument(network + ": option '" + option + "' gives " + std::to_string(count)
                                    + " stems, the configuration selects " + std::to_string(selected));
}
}

// The sizes both SCNets share, within their ranges, with parameters and one
// chunk's activations estimated: the encoder's levels, the separation
// layers' recurrent pairs at the deepest width, and the spectra.
struct ScnetSizes
{
    // The three lists are references into the caller's options, which must outlive this struct.
    // Both builders pass it as a temporary for the length of one call.
    int64_t channels, transform, hop, window;
    const std::vector<int64_t>& widths;
    const std::vector<int64_t>& strides;
    const std::vector<int64_t>& kernels;
    int64_t layers, hidden, stems;
    // The network's names of the transform size, hop, window and hidden size options.
    std::array<const char*, 4> transformNames;
};

// Ranges are checked before the sizes enter any product, so the estimates further down start from
// bounded numbers. The estimates are rough formulas, not a count of the real layers.
void checkScnetSizes(const std::string& network, const char* widthsOption, const char* layersOption,
                     const ScnetSizes& s, const SeparationConfig& config)
{
    using B = ConfigurationBudget;
    ConfigurationBudget budget(network);
    budget.within("audio_channel_count", s.channels, 1, 64);
    budget.within(s.transformNames[0], s.transform, 2, 1 << 16);
    // Hop and window are bounded by the transform size, itself checked one line earlier. The lower
    // bound of 1 also matters because the hop is a divisor below.
    budget.within(s.transformNames[1], s.hop, 1, s.transform);
    budget.within(s.transformNames[2], s.window, 1, s.transform);
    budget.within(widthsOption, static_cast<int64_t>(s.widths.size()), 1, 16);
    budget.within("band_strides", static_cast<int64_t>(s.strides.size()), 0, 16);
    budget.within("band_kernels", static_cast<int64_t>(s.kernels.size()), 0, 16);
    for (const auto v : s.strides)
        budget.within("band_strides", v, 1, 1 << 12);
    for (const auto v : s.kernels)
        budget.within("band_kernels", v, 1, 1 << 12);
    budget.within(layersOption, s.layers, 0, 256);
    // previous is the input width of the level being counted; the first level is charged with two
    // input maps per audio channel.
    int64_t previous = 2 * s.channels, deepest = 1, kernel = 1;
    // The largest kernel of any band stands in for all of them, and 1 is used when the list is
    // empty.
    for (const auto v : s.kernels)
        kernel = std::max(kernel, v);
    for (const auto w : s.widths)
    {
        budget.within(widthsOption, w, 1, 1 << 14);
        // With 2 audio channels, a first width of 32 and a largest kernel of 3: 32 x (4 + 128) x
        // 12 = 50688.
        budget.parameters(widthsOption, B::times(B::times(w, previous + 4 * w), 4 * kernel));
        // After the loop, deepest is the last width in the list, which need not be the largest.
        previous = deepest = w;
    }
    // Checked after the widths: the first SCNet's hidden size is its deepest width times an expansion.
    budget.within(s.transformNames[3], s.hidden, 0, 1 << 14);
    // A hidden size of 0 passes the range check, so the estimate uses at least the deepest width.
    const auto hidden = std::max<int64_t>(s.hidden, deepest);
    // Six layers with deepest and hidden both 128 give 96 x 128 x 256 = 3145728.
    budget.parameters(layersOption, B::times(16 * s.layers, B::times(hidden, deepest + hidden)));
    // A chunk of 441000 samples at hop 1024 gives 1 + 430 = 431 frames, and a transform of 4096
    // gives 2049 bins.
    const auto frames = 1 + config.chunkSize() / s.hop;
    const auto bins = s.transform / 2 + 1;
    // Two values per bin and audio channel, for each stem plus two further spectra: 2 channels and
    // 4 stems make 24 values per bin and frame.
    const auto spectra = B::times(B::times(frames, bins), 2 * s.channels * (2 + s.stems));
    const auto features = B::times(B::times(frames, bins), 4 * hidden);
    // Charged to the hop option, since a smaller hop means more frames and raises both terms.
    budget.activations(s.transformNames[1], B::plus(spectra, features));
}

SeparationNetworkPtr buildScnetModel(const SeparationConfig& config)
{
    auto options = ScnetOptions::fromYaml(config.section(config_keys::model));
    requireSelectedStemCount("ScnetModel", "stem_names", options.stem_names.size(), config);
    // These options belong to this network alone. The expansion is range-checked here, before it
    // is multiplied into the hidden size handed over below.
    ConfigurationBudget stacks("ScnetModel");
    stacks.within("stack_depths", static_cast<int64_t>(options.stack_depths.size()), 0, 16);
    for (const auto depth : options.stack_depths)
        stacks.within("stack_depths", depth, 0, 64);
    stacks.within("stack_kernel_length", options.stack_kernel_length, 1, 1 << 10);
    stacks.within("separation_expansion", options.separation_expansion, 1, 64);
    // back() must not be called on an empty list, so width 1 takes its place in the product; the
    // list's own length is checked inside, with a minimum of 1.
    checkScnetSizes("ScnetModel", "level_widths", "separation_layer_count",
                    { options.audio_channel_count,
                      options.transform_size,
                      options.hop_samples,
                      options.window_samples,
                      options.level_widths,
                      options.band_strides,
                      options.band_kernels,
                      options.separation_layer_count,
                      ConfigurationBudget::times(options.level_widths.empty() ? 1 : options.level_widths.back(),
                                                 std::max<int64_t>(1, options.separation_expansion)),
                      static_cast<int64_t>(options.stem_names.size()),
                      { "transform_size", "hop_samples", "window_samples", "separation_expansion" } },
                    config);
    return std::make_shared<ScnetModel>(options);
}

SeparationNetworkPtr buildScnetVariantModel(const SeparationConfig& config)
{
    auto options = ScnetVariantOptions::fromYaml(config.section(config_keys::model));
    // Raising a negative count to 0 before the cast keeps -1 from turning into a huge unsigned
    // number in the comparison and the message.
    requireSelectedStemCount("ScnetVariantModel", "stem_count",
                             static_cast<size_t>(std::max<int64_t>(options.stem_count, 0)), config);
    // The audio channel count is fixed at 2 here, and the hidden size comes straight from an
    // option instead of from width times expansion.
    checkScnetSizes("ScnetVariantModel", "channel_sizes", "dual_path_layer_count",
                    { 2,
                      options.fft_size,
                      options.hop_length,
                      options.window_length,
                      options.channel_sizes,
                      options.band_strides,
                      options.band_kernel_sizes,
                      options.dual_path_layer_count,
                      options.dual_path_hidden_size,
                      options.stem_count,
                      { "fft_size", "hop_length", "window_length", "dual_path_hidden_size" } },
                    config);
    return std::make_shared<ScnetVariantModel>(options);
}
}
