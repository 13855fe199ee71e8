/*
 * Builds the band-split separator from its configuration section, after checking that the options
 * agree with the engine and that the network's size is acceptable. Options are parsed first, then
 * stems and sample rate are compared, then sizes are estimated with plain arithmetic, and the
 * network is constructed last. The two check functions take the network's name and option names as
 * arguments, so they are not tied to this one separator.
 */
#include "models/bandsplit/BandSplitFactory.h"

#include <stdexcept>
#include <variant>

#include "models/common/ConfigurationBudget.h"
#include "models/bandsplit/Separators.h"

namespace pexora
{
namespace
{
std::string listText(const std::vector<std::string>& names)
{
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text + "]";
}
}

void checkStemsAndRate(const std::string& network, const std::string& stemsOption,
                       const std::vector<std::string>& stems, const std::vector<std::string>& selectedStems,
                       int64_t sampleRate, int64_t engineSampleRate)
{
    // Vector comparison covers order as well as content: [kick, snare] does not match [snare,
    // kick].
    if (stems != selectedStems)
        throw std::invalid_argument(network + ": option '" + stemsOption + "' " + listText(stems)
                                    + " must be the configuration's stem selection " + listText(selectedStems));
    if (sampleRate != engineSampleRate)
        throw std::invalid_argument(network + ": option 'sample_rate' is " + std::to_string(sampleRate)
                                    + ", the engine separates at " + std::to_string(engineSampleRate) + " Hz");
}

void checkBandSplitSizes(const std::string& network, const BandSplitSizes& s, int64_t chunkSamples)
{
    using B = ConfigurationBudget;
    // Ranges are handled before the estimates that use the values. The window and hop ranges take
    // fft_size as their upper limit, so its own range comes first, and the hop's lower limit of 1
    // matters for the division further down.
    ConfigurationBudget budget(network);
    budget.within(s.names[0], s.channels, 1, 64);
    budget.within(s.names[1], s.fft_size, 2, 1 << 16);
    budget.within(s.names[2], s.window_length, 1, s.fft_size);
    budget.within(s.names[3], s.hop_size, 1, s.fft_size);
    budget.within(s.names[4], s.bands, 1, 1024);
    budget.within(s.names[5], s.layers, 0, 256);
    budget.within(s.names[6], s.feature_width, 1, 1 << 14);
    budget.within(s.names[7], s.hidden_width, 1, 1 << 14);
    budget.within(s.names[8], s.mask_width, 1, 1 << 14);
    const auto bins = s.fft_size / 2 + 1;
    // A band's input is every bin of it, real and imaginary, of every
    // channel; overlapping layouts may hold a bin about twice.
    const auto bandInputs = B::times(4 * s.channels, B::plus(bins, s.bands));
    const auto directions = s.both_directions ? 2 : 1;
    budget.parameters(s.names[6], B::times(bandInputs, s.feature_width));
    // With both directions, hidden width 256 and feature width 128 this is 8 x 256 x (128 + 256 +
    // 128) = 1048576. The next statement counts it twice per layer, so zero layers contribute
    // nothing.
    const auto recurrent = B::times(B::times(4 * directions, s.hidden_width),
                                    B::plus(B::plus(s.feature_width, s.hidden_width), s.feature_width));
    budget.parameters(s.names[5], B::times(2 * s.layers, recurrent));
    // Estimate for one stem, multiplied by the stem count below. With 60 bands, feature width 128,
    // mask width 512 and 8680 band inputs it is 3932160 + 17776640 = 21708800.
    const auto masks =
        B::plus(B::times(B::times(s.bands, s.feature_width), s.mask_width), B::times(4 * s.mask_width, bandInputs));
    budget.parameters(s.names[8], B::times(s.stems, masks));
    if (chunkSamples > 0)
    {
        // Integer division plus one: 441000 samples at hop 512 give 862 frames. Activations grow
        // with the frame count, so a smaller hop raises the estimate.
        const auto frames = 1 + chunkSamples / s.hop_size;
        const auto tokens = B::times(B::times(frames, s.bands), B::times(4 * directions, s.hidden_width));
        // The factor counts two for the input and two per stem, so four stems give 10.
        const auto spectra = B::times(B::times(frames, bandInputs), 2 + 2 * s.stems);
        budget.activations(s.names[3], B::plus(tokens, spectra));
    }
}

SeparationNetworkPtr buildBandSplitSeparator(const YAML::Node& modelSection,
                                             const std::vector<std::string>& selectedStems, int64_t engineSampleRate,
                                             int64_t chunkSamples)
{
    auto options = SeparatorOptions::fromYaml(modelSection);
    checkStemsAndRate("BandSplitSeparator", "stems", options.stems, selectedStems, options.sample_rate,
                      engineSampleRate);
    // An explicit band list overrides band_count with its own length. For a named layout the
    // option is used, or 128 when it is absent; the layout itself is not resolved here.
    int64_t bands = options.band_count.value_or(128);
    if (const auto* explicitBands = std::get_if<BandSpecList>(&options.band_specs))
        bands = static_cast<int64_t>(explicitBands->size());
    // These values are matched to BandSplitSizes by position. Most are plain integers, so two
    // swapped entries would still compile and be checked under the wrong name. An absent window
    // length is taken as the FFT size.
    checkBandSplitSizes("BandSplitSeparator",
                        { options.in_channels,
                          options.fft_size,
                          options.window_length.value_or(options.fft_size),
                          options.hop_length,
                          bands,
                          options.tf_num_layers,
                          options.feature_dim,
                          options.tf_hidden_dim,
                          options.mlp_dim,
                          static_cast<int64_t>(options.stems.size()),
                          options.tf_bidirectional,
                          { "in_channels", "fft_size", "window_length", "hop_length", "band_count", "tf_num_layers",
                            "feature_dim", "tf_hidden_dim", "mlp_dim" } },
                        chunkSamples);
    return std::make_shared<BandSplitSeparator>(options);
}
}
