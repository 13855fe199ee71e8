// Each band-split RNN model type as the engine's factory builds it, on the
// weights of a small PyTorch network written from the family's description:
// the state dict the reference saves loads through the engine's checkpoint
// loader (so the member names must agree), and on the same chunk batch both
// separate into the same stems.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ReferenceModules.h"
#include "common/CheckpointFixture.h"
#include "common/ReferenceFixture.h"
#include "service/ModelFactory.h"
#include "models/common/ModelTypes.h"

using namespace pexora;

namespace
{
// Needs the prelude and the layouts placed before it, as it uses Head, the recurrent blocks, both
// layout functions and the spectral front end from there. It writes its own files instead of
// calling run, with a single entry named output next to the input. Each input is 2 chunks of 2
// channels and 1000 samples. At hop 64 with centred frames that gives 1000 / 64 rounded down, plus
// 1, so 16 frames of 256 / 2 + 1 = 129 bins. The output is ordered chunk, stem, channel, sample,
// with the stems in the order of STEMS.
const char* referenceNetworks = R"PY(
FFT, HOP, RATE = 256, 64, 44100
STEMS = ['kick', 'snare']

# The first version: every band's values (channel, then part, then bin)
# normalised and projected; a recurrent stack; per stem one head per band,
# joined side by side or, for overlapping bands, weighted and added up.
class BandEmbedding(nn.Module):
    def __init__(self, features, bins, channels):
        super().__init__()
        self.band_norm = nn.LayerNorm(channels * bins * 2)
        self.band_projection = nn.Linear(bins * 2 * channels, features)

    def forward(self, x):
        b, t, c, f = x.shape
        return self.band_projection(self.band_norm(x.reshape(b, t, c * f)))

class BandSplit(nn.Module):
    def __init__(self, specs, features, channels):
        super().__init__()
        self.specs = specs
        self.band_embeddings = nn.ModuleList([BandEmbedding(features, e - s, channels) for s, e in specs])

    def forward(self, x):
        b, c, f, t = x.shape
        parts = torch.view_as_real(x).permute(0, 3, 1, 4, 2)
        return torch.stack([layer(parts[..., s:e].reshape(b, t, c, -1))
                            for layer, (s, e) in zip(self.band_embeddings, self.specs)], 1)

def band_mask(specs, weights, masks, bins):
    b, c, _, t = masks[0].shape
    full = torch.zeros(b, c, bins, t, dtype=masks[0].dtype)
    for (s, e), w, m in zip(specs, weights, masks):
        full[:, :, s:e] += m * w[None, None, :, None]
    return full

class Estimator(nn.Module):
    def __init__(self, names, specs, weights, features, hidden, bins):
        super().__init__()
        self.specs, self.bins, self.weighted = specs, bins, weights is not None
        self.band_heads = nn.ModuleList([Head(names, features, hidden, e - s, 1, nn.Tanh(), True) for s, e in specs])
        for i, w in enumerate(weights or []):
            self.register_buffer('band_weight_%d' % i, w)

    def forward(self, q):
        masks = [head(q[:, i])[0] for i, head in enumerate(self.band_heads)]
        if not self.weighted:
            return torch.cat(masks, 2)
        weights = [getattr(self, 'band_weight_%d' % i) for i in range(len(masks))]
        return band_mask(self.specs, weights, masks, self.bins)

class Core(nn.Module):
    def __init__(self, specs, weights, features, tf_hidden, mlp):
        super().__init__()
        self.band_split_layer = BandSplit(specs, features, 1)
        self.sequence_layer = RecurrentStack(1, features, tf_hidden, True, 'LSTM')
        self.mask_estimators = nn.ModuleDict({
            s: Estimator(('input_layer', 'hidden_block', 'output_block'), specs, weights, features, mlp, FFT // 2 + 1)
            for s in STEMS})

    def forward(self, x):
        b, c, f, t = x.shape
        xr = x.reshape(-1, 1, f, t)
        q = self.sequence_layer(self.band_split_layer(xr))
        return [(xr * estimator(q)).reshape(b, c, f, t) for estimator in self.mask_estimators.values()]

class Separator(nn.Module):
    def __init__(self, specs, weights):
        super().__init__()
        self.core_network = Core(specs, weights, 8, 6, 10)

    def forward(self, audio):
        stems = self.core_network(spectrogram(audio, FFT, HOP))
        return torch.stack([waveform(s, FFT, HOP, audio.shape[-1]) for s in stems], 1)

# The second version: every channel its own item; per band (channel, bin,
# part) normalised and projected; block, swap, block, swap; per stem the
# weighted band masks added up.
class BandProjectionBlock(nn.Module):
    def __init__(self, features, bins, channels):
        super().__init__()
        self.norm_projection = nn.Sequential(nn.LayerNorm(channels * bins * 2), nn.Linear(channels * bins * 2, features))

    def forward(self, x):
        return self.norm_projection(x)

class BandSplitV2(nn.Module):
    def __init__(self, specs, features):
        super().__init__()
        self.specs = specs
        self.band_blocks = nn.ModuleList([BandProjectionBlock(features, e - s, 1) for s, e in specs])

    def forward(self, x):
        b, c, f, t = x.shape
        y = x.permute(0, 3, 1, 2)
        return torch.stack([block(torch.view_as_real(y[..., s:e]).reshape(b, t, -1))
                            for block, (s, e) in zip(self.band_blocks, self.specs)], 1)

class AxisSwap(nn.Module):
    def forward(self, x):
        return swap(x)

class StackV2(nn.Module):
    def __init__(self, layers, features, hidden):
        super().__init__()
        chain = []
        for _ in range(2 * layers):
            chain += [RecurrentBlock(V2, features, hidden, True, 'LSTM'), AxisSwap()]
        self.layers = nn.Sequential(*chain)

    def forward(self, z):
        return self.layers(z)

class BanditV2(nn.Module):
    def __init__(self, specs, weights):
        super().__init__()
        self.band_split = BandSplitV2(specs, 8)
        self.tf_model = StackV2(1, 8, 6)
        self.stem_mask_estimators = nn.ModuleDict({
            s: Estimator(('norm', 'hidden_layer', 'output_layer'), specs, weights, 8, 10, FFT // 2 + 1) for s in STEMS})

    def forward(self, audio):
        chunks, channels, samples = audio.shape
        x = spectrogram(audio.reshape(-1, 1, samples), FFT, HOP)
        q = self.tf_model(self.band_split(x))
        return torch.stack([waveform(x * estimator(q), FFT, HOP, samples).reshape(chunks, channels, samples)
                            for estimator in self.stem_mask_estimators.values()], 1)

musical, musical_weights = musical_layout(FFT, RATE, 8)
for i, (name, model) in enumerate([('separator_versioned', Separator(versioned_layout(FFT, RATE), None)),
                                    ('separator_musical', Separator(musical, musical_weights)),
                                    ('bandit_v2', BanditV2(musical, musical_weights))]):
    model = seeded(model, 300 + i)
    audio = torch.randn((2, 2, 1000), generator=torch.Generator().manual_seed(400 + i))
    torch.save(model.state_dict(), os.path.join(out, name + '.ckpt'))
    torch.save({'input': audio, 'output': model(audio)}, os.path.join(out, name + '.io'))
)PY";
}

namespace
{
// Puts the model options under the given section name and adds the parts that the cases have in
// common. The options must come already indented by two spaces and end each line with a newline,
// or the YAML would not nest them below the section. The chunk size of 1000 equals the sample
// count of the reference audio, and the instruments follow the order of STEMS.
std::string configOf(const std::string& section, const std::string& options)
{
    return "audio: {chunk_size: 1000}\ninference: {batch_size: 1, num_overlap: 2}\n"
           "training: {instruments: [kick, snare]}\n"
           + section + ":\n" + options;
}

// Mirrors Core(specs, weights, 8, 6, 10) in the script: 8 features, 6 recurrent units, 10 units in
// the mask heads. Changing a size here without changing it there leaves weights that no longer
// fit. The audio is stereo although in_channels is 1, as the reference also turns each channel
// into an item of its own, so 2 chunks of 2 channels become 4 mono items. The band layout is
// absent because each case appends its own; the final newline makes that possible.
const std::string separatorOptions = "  in_channels: 1\n  stems: [kick, snare]\n  sample_rate: 44100\n"
                                     "  fft_size: 256\n  hop_length: 64\n  tf_num_layers: 1\n  feature_dim: 8\n"
                                     "  tf_hidden_dim: 6\n  mlp_dim: 10\n";

// The same small sizes under this family's key names: 8, 6 and 10 again, and 8 musical bands as in
// the script's musical_layout call. The band weights are switched on because the reference
// multiplies each band's mask by them, and it also saves them in the state dict as band_weight_0
// and onwards.
const std::string banditV2Options =
    "  channel_count: 1\n  stem_names: [kick, snare]\n  band_layout_kind: musical\n  band_count: 8\n"
    "  sample_rate: 44100\n  fft_size: 256\n  spectral_setting_b: 64\n  layer_count: 1\n  feature_width: 8\n"
    "  hidden_width: 6\n  mask_hidden_width: 10\n  apply_band_weights: true\n";
}

// Writes all reference networks in one script run, then takes each through configuration, factory
// and comparison. As the networks are built from YAML text, the reading of the option names is
// covered along with the arithmetic.
TEST(BandSplitParity, EveryModelTypeSeparatesAsTheReferenceOnItsWeights)
{
    // Joined in order of use: shared modules, then layouts and spectral functions, then the
    // networks that call them.
    const auto dir = engine_test::writeLayoutCheckpoints("bandsplit-parity",
                                                         std::string(bandsplit_test::referencePrelude)
                                                             + bandsplit_test::referenceLayouts + referenceNetworks);
    // Names must equal those in the script's final loop, which become the file names. The config
    // is an owning string because it is put together at run time.
    const struct
    {
        const char* name;
        const char* modelType;
        std::string config;
    } cases[] = {
        { "separator_versioned", model_types::bandSplitRnn,
          configOf("model", separatorOptions + "  band_specs: versioned\n") },
        { "separator_musical", model_types::bandSplitRnn,
          configOf("model", separatorOptions + "  band_specs: musical\n  band_count: 8\n") },
        { "bandit_v2", model_types::bandSplitRnnV2, configOf("model_v2", banditV2Options) },
    };
    for (const auto& c : cases)
    {
        // The factory returns a pair, and the comparison needs just its first part, the network.
        auto network = get_model_from_config(c.modelType, SeparationConfig(YAML::Load(c.config))).first;
        // An ASSERT, since the next line dereferences the pointer. It ends the whole test, so
        // later cases do not run either.
        ASSERT_TRUE(network) << c.name;
        // The directory and the case name together point to the weights and the recorded audio for
        // this network.
        engine_test::expectMatchesReference(*network, dir, c.name);
    }
}
