#pragma once

// Python text of small PyTorch modules written from the band-split networks'
// descriptions, for the reference tests (run with python3-torch in the test).
namespace bandsplit_test
{
// Seeds every parameter (one-axis weights, the norm gains, around 1, never 1),
// runs each case and writes <case>.ckpt (the state dict) and <case>.io (the
// input and the outputs, complex ones as real pairs) into sys.argv[1]. Holds
// the head and the residual recurrent block both versions build on.
inline const char* referencePrelude = R"PY(
import math, os, sys, torch
from torch import nn
torch.set_grad_enabled(False)
out = sys.argv[1]

def seeded(module, seed):
    g = torch.Generator().manual_seed(seed)
    for name, p in module.named_parameters():
        noise = torch.randn(p.shape, generator=g)
        p.copy_(1.0 + 0.3 * noise if name.endswith('weight') and p.dim() == 1 else 0.4 * noise)
    return module.eval()

def write(name, module, x, outputs):
    torch.save(module.state_dict(), os.path.join(out, name + '.ckpt'))
    record = {'input': x}
    for i, y in enumerate(outputs):
        record['output%d' % i] = torch.view_as_real(y).contiguous() if y.is_complex() else y
    torch.save(record, os.path.join(out, name + '.io'))

def run(cases):
    for i, (name, module, shape) in enumerate(cases):
        module = seeded(module, 100 + i)
        x = torch.randn(shape, generator=torch.Generator().manual_seed(200 + i))
        y = module(x)
        write(name, module, x, y if isinstance(y, (list, tuple)) else [y])

def swap(t):
    return t.transpose(1, 2)

# A band's mask head: norm, hidden block, output block with a gate; the last
# axis is channel, then bin, then part (real first); frames go last.
class Head(nn.Module):
    def __init__(self, names, features, hidden, bins, channels, activation, complex_output, dual=False):
        super().__init__()
        norm, hidden_name, output_name = names
        parts = 2 if complex_output else 1
        setattr(self, norm, nn.LayerNorm(features))
        setattr(self, hidden_name, nn.Sequential(nn.Linear(features, hidden), activation))
        setattr(self, output_name, nn.Sequential(nn.Linear(hidden, bins * channels * parts * 2), nn.GLU(-1)))
        if dual:
            self.second_output_block = nn.Sequential(nn.Linear(hidden, bins * channels * parts * 2), nn.GLU(-1))
        self.names, self.bins, self.channels, self.complex_output, self.dual = names, bins, channels, complex_output, dual

    def mask(self, y):
        b, t, _ = y.shape
        if self.complex_output:
            m = torch.view_as_complex(y.reshape(b, t, self.channels, self.bins, 2).contiguous())
        else:
            m = y.reshape(b, t, self.channels, self.bins)
        return m.permute(0, 2, 3, 1)

    def forward(self, x):
        norm, hidden_name, output_name = self.names
        h = getattr(self, hidden_name)(getattr(self, norm)(x))
        masks = [self.mask(getattr(self, output_name)(h))]
        if self.dual:
            masks.append(self.mask(self.second_output_block(h)))
        return masks

# Normalise, one recurrent pass along axis 2 over every (batch, row), project
# back, add the input.
class RecurrentBlock(nn.Module):
    def __init__(self, names, features, hidden, both_ways, kind, layer_norm=True):
        super().__init__()
        self.names, self.layer_norm = names, layer_norm
        norm, recurrent, projection = names
        setattr(self, norm, nn.LayerNorm(features) if layer_norm else nn.GroupNorm(features, features))
        setattr(self, recurrent, getattr(nn, kind)(features, hidden, num_layers=1, batch_first=True,
                                                   bidirectional=both_ways))
        setattr(self, projection, nn.Linear(hidden * (2 if both_ways else 1), features))

    def forward(self, x):
        norm, recurrent, projection = self.names
        if self.layer_norm:
            y = getattr(self, norm)(x)
        else:
            y = getattr(self, norm)(x.permute(0, 3, 1, 2)).permute(0, 2, 3, 1)
        n, r, c, f = y.shape
        y = getattr(self, recurrent)(y.reshape(n * r, c, f))[0].reshape(n, r, c, -1)
        return getattr(self, projection)(y) + x

V1 = ('norm', 'rnn', 'proj')
V2 = ('norm', 'recurrent', 'projection')

# Alternately along frames and across bands: 2 x layers blocks in a row, or
# per layer a pair whose frames and bands passes read the same input.
class RecurrentStack(nn.Module):
    def __init__(self, layers, features, hidden, both_ways, kind, parallel=False):
        super().__init__()
        self.parallel = parallel
        self.blocks = nn.ModuleList()
        for _ in range(layers):
            pair = [RecurrentBlock(V1, features, hidden, both_ways, kind) for _ in range(2)]
            if parallel:
                self.blocks.append(nn.ModuleList(pair))
            else:
                self.blocks.extend(pair)

    def forward(self, z):
        for block in self.blocks:
            z = block[0](z) + swap(block[1](swap(z))) if self.parallel else swap(block(z))
        return z
)PY";

// Band layouts and the spectral front end, for the whole networks: the
// versioned layout at its default version 7 (octave split bins from 250 Hz,
// run widths 100 to 2000 Hz, nearest-bin rounding), the musical filter-bank
// layout (bands of equal pitch ratio, lower edges rounded down and upper ones
// up, each bin's weights shared evenly by the bands holding it), centred
// frames with reflected ends and a periodic Hann window.
inline const char* referenceLayouts = R"PY(
def versioned_layout(fft, rate):
    bins = fft // 2 + 1
    index = lambda hz: int(round(hz * fft / rate))
    s = [None] + [index(f) for f in (250, 500, 1000, 2000, 4000, 8000, 16000)]
    def run(a, b, hz):
        bands, low, width = [], a, index(hz)
        while low < b:
            bands.append((low, min(low + width, b)))
            low = bands[-1][1]
        return bands
    return (run(0, s[2], 100) + run(s[2], s[4], 250) + run(s[4], s[5], 500) + run(s[5], s[6], 1000)
            + run(s[6], s[7], 2000) + [(s[7], bins)])

def musical_layout(fft, rate, count):
    bins = fft // 2 + 1
    bin_hz = rate / fft
    low_hz, high_hz = bin_hz, rate / 2
    ratio = 2.0 ** (math.log2(high_hz / low_hz) / count)
    pitch = lambda hz: 69 + 12 * math.log2(hz / 440)
    hertz = lambda p: 440 * 2.0 ** ((p - 69) / 12)
    low_pitch, high_pitch = max(0.0, pitch(low_hz)), pitch(high_hz)
    bank = torch.zeros(count, bins, dtype=torch.float64)
    lows, highs = [], []
    for i in range(count):
        centre = hertz(low_pitch + (high_pitch - low_pitch) * i / (count - 1))
        lows.append(math.floor(centre / ratio / bin_hz))
        highs.append(math.ceil(centre * ratio / bin_hz))
        bank[i, lows[i]:highs[i] + 1] = 1.0
    bank[0, :lows[0]] = 1.0
    bank[-1, highs[-1] + 1:] = 1.0
    shared = bank / bank.sum(0)
    specs, weights = [], []
    for row, weight in zip(bank, shared):
        nonzero = row.nonzero().flatten()
        start, end = int(nonzero[0]), int(nonzero[-1]) + 1
        specs.append((start, end))
        weights.append(weight[start:end].float())
    return specs, weights

def spectrogram(audio, fft, hop):
    rows = audio.reshape(-1, audio.shape[-1])
    s = torch.stft(rows, fft, hop, window=torch.hann_window(fft), center=True, pad_mode='reflect',
                   normalized=False, onesided=True, return_complex=True)
    return s.reshape(*audio.shape[:-1], *s.shape[-2:])

def waveform(spec, fft, hop, length):
    rows = spec.reshape(-1, *spec.shape[-2:])
    x = torch.istft(rows, fft, hop, window=torch.hann_window(fft), center=True, normalized=False, onesided=True,
                    length=length)
    return x.reshape(*spec.shape[:-2], length)
)PY";
}
