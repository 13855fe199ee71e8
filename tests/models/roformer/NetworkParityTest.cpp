// Both RoFormer model types as the engine's factory builds them, on the
// weights of small PyTorch networks written from their descriptions: the
// reference's state dict loads through the engine's checkpoint loader (member
// names, and for the mel-band network its band tables, must agree), and on the
// same chunk batch both give the same stems.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/CheckpointFixture.h"
#include "common/ReferenceFixture.h"
#include "service/ModelFactory.h"
#include "models/common/ModelTypes.h"

using namespace pexora;

namespace
{
// The engine's choices where the description leaves them open: RMS norm with
// a learned gain, GELU feed-forward of four times the width, projections to
// and from the heads without bias, a sigmoid gate per head and token, rotary
// embedding of interleaved feature pairs (base 10000), linear attention across
// each head's features with exp(temperature) and scale 8, tanh between the
// mask perceptrons' layers, a periodic Hann window, centred frames with
// reflected ends, and the Slaney mel scale.
const char* referenceNetworks = R"PY(
import math, os, sys, torch
from torch import nn
import torch.nn.functional as F
torch.set_grad_enabled(False)
out = sys.argv[1]

class ScaledL2Norm(nn.Module):
    def __init__(self, width):
        super().__init__()
        self.scale = width ** 0.5
        self.gain = nn.Parameter(torch.ones(width))

    def forward(self, x):
        return F.normalize(x, dim=-1) * self.scale * self.gain

class FeedForward(nn.Module):
    def __init__(self, width):
        super().__init__()
        inner = int(width * 4.0)
        self.net = nn.Sequential(ScaledL2Norm(width), nn.Linear(width, inner), nn.GELU(), nn.Dropout(0.0),
                                 nn.Linear(inner, width), nn.Dropout(0.0))

    def forward(self, x):
        return self.net(x)

class Rotary:
    def __init__(self, width):
        self.frequencies = 10000.0 ** (-torch.arange(0, width, 2, dtype=torch.float64) / width)

    def rotate(self, x):
        angles = (torch.arange(x.shape[-2], dtype=torch.float64)[:, None] * self.frequencies).to(x.dtype)
        a, b = x[..., 0::2], x[..., 1::2]
        return torch.stack((a * angles.cos() - b * angles.sin(), a * angles.sin() + b * angles.cos()), -1).flatten(-2)

def attend(q, k, v, scale):
    return torch.softmax(q @ k.transpose(-1, -2) * scale, -1) @ v

class GatedAttention(nn.Module):
    def __init__(self, width, heads, head_width, rotary):
        super().__init__()
        self.heads, self.rotary = heads, rotary
        self.norm = ScaledL2Norm(width)
        self.qkv_projection = nn.Linear(width, 3 * heads * head_width, bias=False)
        self.gate_projection = nn.Linear(width, heads)
        self.output_projection = nn.Sequential(nn.Linear(heads * head_width, width, bias=False), nn.Dropout(0.0))

    def forward(self, x):
        n = self.norm(x)
        b, t, _ = n.shape
        q, k, v = self.qkv_projection(n).reshape(b, t, 3, self.heads, -1).permute(2, 0, 3, 1, 4)
        if self.rotary is not None:
            q, k = self.rotary.rotate(q), self.rotary.rotate(k)
        y = attend(q, k, v, q.shape[-1] ** -0.5)
        y = y * self.gate_projection(n).transpose(1, 2).unsqueeze(-1).sigmoid()
        return self.output_projection(y.transpose(1, 2).reshape(b, t, -1))

class SplitByFeature(nn.Module):
    def __init__(self, heads):
        super().__init__()
        self.heads = heads

    def forward(self, x):
        return x.reshape(x.shape[0], x.shape[1], 3, self.heads, -1).permute(2, 0, 3, 4, 1)

class MergeByFeature(nn.Module):
    def forward(self, x):
        return x.permute(0, 3, 1, 2).reshape(x.shape[0], x.shape[3], -1)

class LinearAttention(nn.Module):
    def __init__(self, width, heads, head_width):
        super().__init__()
        self.norm = ScaledL2Norm(width)
        self.qkv_projection = nn.Sequential(nn.Linear(width, 3 * heads * head_width, bias=False), SplitByFeature(heads))
        self.temperature = nn.Parameter(torch.ones(heads, 1, 1))
        self.output_projection = nn.Sequential(MergeByFeature(), nn.Linear(heads * head_width, width, bias=False))

    def forward(self, x):
        q, k, v = self.qkv_projection(self.norm(x))
        q, k = F.normalize(q, dim=-1), F.normalize(k, dim=-1)
        return self.output_projection(attend(q * self.temperature.exp(), k, v, 8.0))

class Stack(nn.Module):
    def __init__(self, o, depth, rotary=None, linear=False, final_norm=True):
        super().__init__()
        attention = (lambda: LinearAttention(o['width'], o['heads'], o['head_width'])) if linear else \
                    (lambda: GatedAttention(o['width'], o['heads'], o['head_width'], rotary))
        self.layers = nn.ModuleList([nn.ModuleList([attention(), FeedForward(o['width'])]) for _ in range(depth)])
        self.norm = ScaledL2Norm(o['width']) if final_norm else nn.Identity()

    def forward(self, x):
        for attention, feed_forward in self.layers:
            x = attention(x) + x
            x = feed_forward(x) + x
        return self.norm(x)

class BandSplit(nn.Module):
    def __init__(self, width, sizes):
        super().__init__()
        self.sizes = sizes
        self.band_projections = nn.ModuleList([nn.Sequential(ScaledL2Norm(s), nn.Linear(s, width)) for s in sizes])

    def forward(self, x):
        return torch.stack([p(part) for p, part in zip(self.band_projections, x.split(self.sizes, -1))], -2)

def perceptron(inputs, outputs, hidden, depth, mel):
    widths = [inputs] + [hidden] * (depth if mel else depth - 1) + [outputs]
    layers = []
    for i in range(len(widths) - 1):
        layers.append(nn.Linear(widths[i], widths[i + 1]))
        if i < len(widths) - 2:
            layers.append(nn.Tanh())
    return nn.Sequential(*layers)

class MaskEstimator(nn.Module):
    def __init__(self, o, sizes, mel):
        super().__init__()
        hidden = o['width'] * o['mask_expansion']
        self.band_heads = nn.ModuleList([
            nn.Sequential(perceptron(o['width'], 2 * s, hidden, o['mask_depth'], mel), nn.GLU(-1)) for s in sizes])

    def forward(self, x):
        return torch.cat([head(band) for head, band in zip(self.band_heads, x.unbind(-2))], -1)

def groups(o, final_norm):
    time, band = Rotary(o['head_width']), Rotary(o['head_width'])
    layers = nn.ModuleList()
    for _ in range(o['groups']):
        stacks = [Stack(o, o['linear_depth'], linear=True, final_norm=final_norm)] if o['linear_depth'] > 0 else []
        stacks += [Stack(o, o['time_depth'], time, final_norm=final_norm),
                   Stack(o, o['band_depth'], band, final_norm=final_norm)]
        layers.append(nn.ModuleList(stacks))
    return layers

def run_groups(layers, tokens, dense_skips):
    skips = []
    for group in layers:
        stacks = list(group)
        b, t, k, d = tokens.shape
        if len(stacks) == 3:
            tokens = stacks.pop(0)(tokens.reshape(b, t * k, d)).reshape(b, t, k, d)
        for skip in (skips if dense_skips else []):
            tokens = tokens + skip
        time, band = stacks
        tokens = time(tokens.transpose(1, 2).reshape(b * k, t, d)).reshape(b, k, t, d).transpose(1, 2)
        tokens = band(tokens.reshape(b * t, k, d)).reshape(b, t, k, d)
        skips.append(tokens)
    return tokens

def window(o):
    return torch.hann_window(o['fft'])

# Chunks x channels x samples -> rows bin-major (bin f, channel c at f C + c): B x (F C) x T x 2.
def spectrum_rows(o, audio):
    b, c, s = audio.shape
    spec = torch.stft(audio.reshape(b * c, s), o['fft'], o['hop'], window=window(o), center=True, pad_mode='reflect',
                      normalized=False, onesided=True, return_complex=True)
    f, t = spec.shape[-2:]
    return torch.view_as_real(spec).reshape(b, c, f, t, 2).permute(0, 2, 1, 3, 4).reshape(b, f * c, t, 2)

def stems_audio(o, masked, channels, samples):
    b, n, rows, t = masked.shape
    f = rows // channels
    spec = masked.reshape(b, n, f, channels, t).permute(0, 1, 3, 2, 4).reshape(b * n * channels, f, t)
    audio = torch.istft(spec, o['fft'], o['hop'], window=window(o), center=True, normalized=False, onesided=True,
                        length=samples)
    return audio.reshape(b, n, channels, samples)

class BsRoformer(nn.Module):
    def __init__(self, o):
        super().__init__()
        self.o, self.channels = o, 2 if o['stereo'] else 1
        self.layers = groups(o, final_norm=False)
        self.output_norm = ScaledL2Norm(o['width'])
        sizes = [2 * w * self.channels for w in o['band_widths']]
        self.band_split = BandSplit(o['width'], sizes)
        self.mask_estimators = nn.ModuleList([MaskEstimator(o, sizes, False) for _ in range(o['stems'])])

    def forward(self, audio):
        b, c, s = audio.shape
        rows = spectrum_rows(self.o, audio)
        t = rows.shape[2]
        tokens = self.band_split(rows.transpose(1, 2).reshape(b, t, -1))
        tokens = self.output_norm(run_groups(self.layers, tokens, self.o['dense_skips']))
        masks = torch.stack([e(tokens) for e in self.mask_estimators], 1)
        masks = masks.reshape(b, len(self.mask_estimators), t, -1, 2).transpose(2, 3)
        masked = torch.view_as_complex(rows.unsqueeze(1).contiguous()) * torch.view_as_complex(masks.contiguous())
        return stems_audio(self.o, masked, c, s)

def hertz_to_mel(hz):
    return hz / (200 / 3) if hz < 1000 else 15 + math.log(hz / 1000) / (math.log(6.4) / 27)

def mel_to_hertz(mel):
    return mel * 200 / 3 if mel < 15 else 1000 * math.exp(math.log(6.4) / 27 * (mel - 15))

# Triangles evenly spaced in mel from 0 Hz to the Nyquist frequency.
def mel_bank(rate, fft, count):
    bins = fft // 2 + 1
    top = hertz_to_mel(rate / 2)
    edges = [mel_to_hertz(top * i / (count + 1)) for i in range(count + 2)]
    bank = torch.zeros(count, bins, dtype=torch.float64)
    for k in range(count):
        for j in range(bins):
            hz = rate / 2 * j / (bins - 1)
            rising = (hz - edges[k]) / (edges[k + 1] - edges[k])
            falling = (edges[k + 2] - hz) / (edges[k + 2] - edges[k + 1])
            bank[k, j] = max(0.0, min(rising, falling)) * 2 / (edges[k + 2] - edges[k])
    return bank

class MelBandRoformer(nn.Module):
    def __init__(self, o):
        super().__init__()
        self.o, self.channels = o, 2 if o['stereo'] else 1
        self.layers = groups(o, final_norm=True)
        bank = mel_bank(o['rate'], o['fft'], o['bands'])
        bank[0, 0] = 1.0
        bank[-1, -1] = 1.0
        membership = bank > 0
        bins = torch.arange(bank.shape[1]).expand(bank.shape)[membership]
        if self.channels == 2:
            bins = (bins[:, None] * 2 + torch.arange(2)).flatten()
        self.register_buffer('band_row_indices', bins)
        self.register_buffer('band_membership', membership)
        self.register_buffer('bins_per_band', membership.sum(1))
        self.register_buffer('bands_per_bin', membership.sum(0))
        sizes = [2 * int(n) * self.channels for n in membership.sum(1)]
        self.band_split = BandSplit(o['width'], sizes)
        self.mask_estimators = nn.ModuleList([MaskEstimator(o, sizes, True) for _ in range(o['stems'])])

    def forward(self, audio):
        b, c, s = audio.shape
        rows = spectrum_rows(self.o, audio)
        t = rows.shape[2]
        entries = rows[:, self.band_row_indices]
        tokens = self.band_split(entries.transpose(1, 2).reshape(b, t, -1))
        tokens = run_groups(self.layers, tokens, False)
        n = len(self.mask_estimators)
        masks = torch.stack([e(tokens) for e in self.mask_estimators], 1).reshape(b, n, t, -1, 2).transpose(2, 3)
        summed = torch.zeros(b, n, rows.shape[1], t, 2).index_add_(2, self.band_row_indices, masks)
        divisor = self.bands_per_bin.repeat_interleave(c).float().clamp(min=1e-8)[:, None, None]
        averaged = torch.view_as_complex((summed / divisor).contiguous())
        masked = torch.view_as_complex(rows.unsqueeze(1).contiguous()) * averaged
        return stems_audio(self.o, masked, c, s)

def seeded(module, seed):
    g = torch.Generator().manual_seed(seed)
    for name, p in module.named_parameters():
        noise = torch.randn(p.shape, generator=g)
        p.copy_(1.0 + 0.3 * noise if name.endswith('gain') else 0.4 * noise)
    return module.eval()

common = dict(width=16, heads=2, head_width=8, stereo=True, stems=2, time_depth=1, band_depth=1, fft=256, hop=64,
              mask_expansion=2, rate=44100)
cases = [
    ('bs_roformer', BsRoformer(dict(common, groups=2, linear_depth=1, mask_depth=2, dense_skips=True,
                                    band_widths=[8, 8, 16, 16, 32, 49]))),
    ('mel_band_roformer', MelBandRoformer(dict(common, groups=2, linear_depth=0, mask_depth=1, bands=8))),
]
for i, (name, model) in enumerate(cases):
    model = seeded(model, 300 + i)
    audio = torch.randn((2, 2, 1000), generator=torch.Generator().manual_seed(400 + i))
    torch.save(model.state_dict(), os.path.join(out, name + '.ckpt'))
    torch.save({'input': audio, 'output': model(audio)}, os.path.join(out, name + '.io'))
)PY";

// Builds the YAML text for one network: the settings both cases share, followed by the caller's
// lines. These values repeat the `common` dictionary and the group count in the Python script, so
// a change on one side needs the same change on the other. A differing width, for example, gives
// parameters of other shapes, while a differing hop leaves the shapes alone and changes the audio.
// The `model` mapping is still open at the end, so each line in `options` needs the same two-space
// indent and its own line break; a line with less indent would fall outside the model's settings.
std::string configOf(const std::string& options)
{
    // chunk_size equals the 1000 samples per chunk that the script draws, and the two instruments
    // match stem_count 2. With a hop of 64, centred framing gives 1000 / 64 = 15 whole hops and 16
    // frames, which span 960 samples. The last 40 samples therefore come out only if the inverse
    // transform is asked for the full length, as the reference does with length=samples.
    // window_length equals fft_size because the reference's Hann window is as long as its
    // transform. Two heads of width 8 make the joint query, key and value projection 3 x 2 x 8 =
    // 48 wide.
    return "audio: {chunk_size: 1000}\ninference: {batch_size: 1, num_overlap: 2}\n"
           "training: {instruments: [kick, snare]}\nmodel:\n"
           "  width: 16\n  group_count: 2\n  is_stereo: true\n  stem_count: 2\n  time_depth: 1\n  band_depth: 1\n"
           "  head_width: 8\n  head_count: 2\n  fft_size: 256\n  hop_size: 64\n  window_length: 256\n"
           "  mask_expansion: 2\n"
           + options;
}
}

// The script seeds the weights with 300 and 301 and the input audio with 400 and 401, so the
// reference is repeatable. It scatters gains around 1 and draws other parameters around 0,
// replacing the initial ones; a temperature or gain that is left out or applied in the wrong place
// then alters the output. Each input is 2 chunks x 2 channels x 1000 samples, and each reference
// output is 2 chunks x 2 stems x 2 channels x 1000 samples. Using more than one chunk, stem and
// channel lets errors in the order of those axes show.
TEST(RoformerParity, BothModelTypesSeparateAsTheReferenceOnItsWeights)
{
    // The script handles both cases in one run and writes a .ckpt file with the state dict and an
    // .io file with the input and output for each. This must come before the loop, which finds
    // those files through the returned directory.
    const auto dir = engine_test::writeLayoutCheckpoints("roformer-parity", referenceNetworks);
    // Each entry repeats the options its Python counterpart is built with. The six band widths add
    // up to 8 + 8 + 16 + 16 + 32 + 49 = 129, the bin count of a 256-point transform, so each bin
    // belongs to one band; the widest band has 49 x 2 channels x 2 = 196 inputs. The mel-band
    // entry gives a band count and a sample rate instead, from which overlapping bands are
    // computed. Here the rate shapes the network: it moves the band edges and with them the size
    // of the band projections.
    const struct
    {
        // File stem shared with the script: it must equal the name in the script's `cases` list,
        // since <name>.ckpt and <name>.io are written from that. It also labels a failed build.
        const char* name;
        // Selects the network the factory builds, whereas `name` selects the reference data. The
        // two must describe the same architecture, or the checkpoint's parameters will not fit the
        // network.
        const char* modelType;
        // Owns its text because configOf returns a temporary string; a character pointer into that
        // would dangle before the loop reads it. The entries differ in linear_depth on purpose of
        // coverage: 1 gives three stacks per group, with the time stack at index 1, and 0 gives
        // two, with the time stack at index 0. mask_depth also counts differently: 2 in the first
        // network and 1 in the mel-band network both produce two linear layers with one tanh
        // between them. dense_skips acts from the second group on, so it needs the two groups
        // configured above.
        std::string config;
    } cases[] = {
        { "bs_roformer", model_types::bsRoformer,
          configOf("  linear_depth: 1\n  mask_depth: 2\n  dense_skips: true\n"
                   "  band_widths: [8, 8, 16, 16, 32, 49]\n") },
        { "mel_band_roformer", model_types::melBandRoformer,
          configOf("  linear_depth: 0\n  mask_depth: 1\n  band_count: 8\n  sample_rate: 44100\n"
                   "  keep_input_length: true\n") },
    };
    // A fresh network is built per entry, so no weights carry over from one model type to the
    // other. A fatal assertion in the body leaves the whole test, and the remaining entry is then
    // not run.
    for (const auto& c : cases)
    {
        // Goes through the same text-to-configuration-to-factory path for both types, so option
        // parsing is tested along with the arithmetic. Malformed YAML throws and fails the test
        // here. The configuration is a temporary that ends with this statement, so whatever the
        // network needs later has to be copied while it is built. Only the first member of the
        // returned pair is used.
        auto network = get_model_from_config(c.modelType, SeparationConfig(YAML::Load(c.config))).first;
        // Has to be a fatal check, because the next statement dereferences the pointer.
        ASSERT_TRUE(network) << c.name;
        // Wrong parameter names or shapes belong to the loading step, wrong arithmetic to the
        // comparison of stems. The mel-band checkpoint also carries four buffers, such as
        // band_row_indices and bands_per_bin, which the reference registers and the engine's
        // network does not expose as named buffers. The loader therefore meets entries with no
        // matching member. For overlapping bands the comparison covers the averaging too: a bin in
        // two bands whose mask values are 0.5 and 1.5 is scaled by (0.5 + 1.5) / 2 = 1, not by
        // their sum.
        engine_test::expectMatchesReference(*network, dir, c.name);
    }
}
