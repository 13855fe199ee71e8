#pragma once

#include <torch/torch.h>

#include "models/bandsplit/CoreNetworks.h"
#include "models/bandsplit/SeparatorBatch.h"
#include "models/bandsplit/SeparatorOptions.h"
#include "models/bandsplit/SpectralFrontEnd.h"
#include "models/common/SeparationNetwork.h"

namespace pexora
{
// One band layout and one multi-stem core network (set by the concrete
// separator under `core_network`): audio to spectrogram, the core network,
// each stem's estimate back to audio of exactly the input's length.

// The engine's form: chunks x channels x samples in, chunks x stems x
// channels x samples out, stems in the core network's order.
class TensorSeparatorWrapper : public SeparationNetwork, public SpectralFrontEndBase
{
public:
    explicit TensorSeparatorWrapper(const SeparatorOptions& options);

    StemChunkBatch forward(const AudioChunkBatch& mixture);
    StemChunkBatch separate(const AudioChunkBatch& mixture) override { return forward(mixture); }

    BandSpecList band_specs;
    std::optional<std::vector<torch::Tensor>> freq_weights;
    bool overlapping_bands = false;
    std::vector<std::string> stems;
    std::shared_ptr<MaskingCoreNetwork> core_network;
};

// The dictionary form: every signal of the batch gets its spectrogram, the
// mixture's goes through the core network (with the batch's auxiliary input
// as conditioning); returns the batch and the stems' spectrograms and audio.
class MultiStemSeparatorWrapper : public torch::nn::Module, public SpectralFrontEndBase
{
public:
    explicit MultiStemSeparatorWrapper(const SeparatorOptions& options);

    std::pair<SeparatorBatch&, SeparatorOutput> forward(SeparatorBatch& batch);

    BandSpecList band_specs;
    std::optional<std::vector<torch::Tensor>> freq_weights;
    bool overlapping_bands = false;
    std::vector<std::string> stems;
    std::shared_ptr<MaskingCoreNetwork> core_network;
};

// One layout and one single-stem core network per stem (`core_network`, keyed
// by stem in the layout map's order); dictionary form.
class PerStemSeparatorWrapper : public torch::nn::Module, public SpectralFrontEndBase
{
public:
    // band_count is not taken: map layouts always use the default.
    explicit PerStemSeparatorWrapper(const SeparatorOptions& options);

    std::pair<SeparatorBatch&, SeparatorOutput> forward(SeparatorBatch& batch);

    std::vector<std::pair<std::string, BandSpecList>> band_specs_map;
    std::optional<std::vector<torch::Tensor>> freq_weights;
    bool overlapping_bands = false;
    std::vector<std::string> stems;
    torch::nn::ModuleDict core_network { nullptr };

protected:
    std::vector<std::shared_ptr<SingleStemCoreBase>> networks;
};
}
