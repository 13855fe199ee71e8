#include "models/bandsplit/SeparatorWrappers.h"

namespace pexora
{
namespace
{
// The input needs no gradient: the transform runs outside autograd.
torch::Tensor spectrogramOf(const SpectrogramTransform& transform, const torch::Tensor& audio)
{
    torch::NoGradGuard noGrad;
    return transform(audio);
}

void addSpectrograms(const SpectralFrontEndBase& frontEnd, SeparatorBatch& batch)
{
    NamedTensors spectrograms;
    for (const auto& [name, signal] : batch.audio)
        spectrograms.emplace_back(name, spectrogramOf(frontEnd.spectrogram_transform, signal));
    batch.spectrogram = std::move(spectrograms);
}

template <typename Wrapper>
void takeLayout(Wrapper& wrapper, const SeparatorOptions& o)
{
    auto layout = resolveBandLayout(o.band_specs, o.fft_size, o.sample_rate, o.band_count);
    wrapper.band_specs = std::move(layout.band_specs);
    wrapper.freq_weights = std::move(layout.freq_weights);
    wrapper.overlapping_bands = layout.overlapping_bands;
    wrapper.stems = o.stems;
}
}

TensorSeparatorWrapper::TensorSeparatorWrapper(const SeparatorOptions& o) : SpectralFrontEndBase(o.frontEndOptions())
{
    takeLayout(*this, o);
}

StemChunkBatch TensorSeparatorWrapper::forward(const AudioChunkBatch& mixture)
{
    TORCH_CHECK(core_network, "separator: no core network");
    const auto length = mixture.size(-1);
    auto result = core_network->forward(spectrogramOf(spectrogram_transform, mixture));
    std::vector<torch::Tensor> signals;
    for (const auto& [stem, estimate] : result.spectrogram)
        signals.push_back(inverse_spectrogram_transform(estimate, length));
    return torch::stack(signals, 1);
}

MultiStemSeparatorWrapper::MultiStemSeparatorWrapper(const SeparatorOptions& o)
    : SpectralFrontEndBase(o.frontEndOptions())
{
    takeLayout(*this, o);
}

std::pair<SeparatorBatch&, SeparatorOutput> MultiStemSeparatorWrapper::forward(SeparatorBatch& batch)
{
    TORCH_CHECK(core_network, "separator: no core network");
    addSpectrograms(*this, batch);
    const auto& mixture = namedTensor(batch.spectrogram, batch_keys::mixture, "the batch's spectrograms");
    const auto length = namedTensor(batch.audio, batch_keys::mixture, "the batch's audio").size(-1);
    c10::optional<torch::Tensor> auxiliary;
    if (batch.auxiliary)
        auxiliary = *batch.auxiliary;
    SeparatorOutput output;
    output.spectrogram = core_network->forward(mixture, auxiliary).spectrogram;
    for (const auto& [stem, estimate] : output.spectrogram)
        output.audio.emplace_back(stem, inverse_spectrogram_transform(estimate, length));
    return { batch, std::move(output) };
}

PerStemSeparatorWrapper::PerStemSeparatorWrapper(const SeparatorOptions& o) : SpectralFrontEndBase(o.frontEndOptions())
{
    if (const auto* name = std::get_if<std::string>(&o.band_specs_map))
    {
        auto map = get_band_specs_map(*name, o.fft_size, o.sample_rate);
        band_specs_map = std::move(map.band_specs_map);
        freq_weights = std::move(map.freq_weights);
        overlapping_bands = map.overlapping_bands;
    }
    else
        band_specs_map = std::get<1>(o.band_specs_map);
    for (const auto& [stem, bands] : band_specs_map)
        stems.push_back(stem);
}

std::pair<SeparatorBatch&, SeparatorOutput> PerStemSeparatorWrapper::forward(SeparatorBatch& batch)
{
    TORCH_CHECK(!core_network.is_empty(), "separator: no core networks");
    addSpectrograms(*this, batch);
    const auto& mixture = namedTensor(batch.spectrogram, batch_keys::mixture, "the batch's spectrograms");
    const auto length = namedTensor(batch.audio, batch_keys::mixture, "the batch's audio").size(-1);
    SeparatorOutput output;
    for (size_t i = 0; i < networks.size(); ++i)
    {
        auto estimate = networks[i]->forward(mixture);
        output.spectrogram.emplace_back(stems[i], estimate);
        output.audio.emplace_back(stems[i], inverse_spectrogram_transform(estimate, length));
    }
    return { batch, std::move(output) };
}
}
