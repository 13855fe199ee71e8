/*
 * Checks the engine's hybrid Demucs against a second implementation in PyTorch, held here as
 * Python source text. One function builds the settings for a tiny network, the string holds a
 * script for the same network with its sizes hard-coded, and the test ties them together: the
 * script's results go to a folder first, then the engine's network is built and compared with
 * them. Settings and script share nothing but their numbers, so a change of size, width or level
 * layout on one side has to be made on the other as well.
 */
#include <gtest/gtest.h>

#include "common/ReferenceFixture.h"
#include "DemucsTestSupport.h"

using namespace pexora;

namespace
{
// Keeps the shared tree's training and inference sections and swaps the model section whole. The
// kept part supplies two stems, two channels and 100 samples per second times 1 s, which the
// script repeats as S, C, L = 2, 2, 100. Nothing carries over from the old model section, so an
// option left out below is unset rather than equal to the shared value.
YAML::Node parityConfig()
{
    // The kind also names the section that tinyConfig fills, so it must equal the key replaced
    // below. The tree is parsed anew on each call, so overwriting part of it touches no other
    // test.
    auto root = demucs_test::tinyConfig("htdemucs");
    // Both branches must reach level 1 with equal lengths. Rows go 32 -> 8 -> 1: (32 + 4 - 8) / 4
    // + 1 = 8 with padding, then (8 - 8) / 4 + 1 = 1 without. The waveform goes 100 -> 25 -> 7, as
    // level 1 pads 25 to 32 and (32 - 8) / 4 + 1 = 7. The transform gives ceil(100 / 16) = 7
    // frames too, so the two can be added. The transformer count is 0 because the script has no
    // transformer.
    root["htdemucs"] = YAML::Load(R"(
fft_size: 64
level_count: 3
first_level_width: 4
width_growth: 2
level_kernel_size: 8
level_stride: 4
staged_option_start_level: 1
layer_option_value: 4
branch_mode_bits: 3
branch_option_1: 2
branch_option_2: 4
freq_embedding_weight: 0.2
freq_embedding_option_2: 10
transformer_layer_count: 0
)");
    return root;
}

// The network written out from its description, independently of the
// engine's code: spectrogram steps, normalisation, the two branches' stacks,
// the frequency embedding, masking and the sum of both estimates.
const char* reference = R"PY(
# Hybrid Demucs, two stems, stereo, 100 samples per second, 1 s segments:
# 64-point transform (hop 16, 32 bins), kernel 8, stride 4, widths 4, 8, 16.
# Level 0 a frequency level (32 -> 8 rows), level 1 the last frequency level
# (where the waveform branch joins the spectral one), level 2 time-only;
# group norms from level 1, two-block residual branches in every layer, the
# frequency embedding after level 0, no cross-domain transformer.
NFFT, HOP, R, M, EPS = 64, 16, 4, 3, 1e-5
S, C, L = 2, 2, 100

def stride_padding(k, s):
    total = k - s
    before = total // 2 if total >= 0 else -((-total + 1) // 2)
    return before, total - before

def take(t, start, count):  # `count` steps of axis 2 from `start`, zeros outside
    front, back = max(0, -start), max(0, start + count - t.shape[2])
    if front or back:
        pads = [0, 0] * (t.dim() - 3) + [front, back]
        t = F.pad(t, pads)
    return t.narrow(2, start + front, count)

class LayerScale(nn.Module):
    def __init__(s, c):
        super().__init__()
        s.scale = nn.Parameter(torch.zeros(c))
    def forward(s, x):
        return s.scale[:, None] * x

class Branch(nn.Module):  # residual blocks of dilated convolutions over time
    def __init__(s, c, blocks=2, divisor=4):
        super().__init__()
        h = max(1, int(c / divisor))
        s.layers = nn.ModuleList([nn.Sequential(nn.Conv1d(c, h, 3, dilation=2 ** d, padding=2 ** d),
                                                nn.GroupNorm(1, h), nn.GELU(), nn.Conv1d(h, 2 * c, 1),
                                                nn.GroupNorm(1, 2 * c), nn.GLU(1), LayerScale(c))
                                  for d in range(blocks)])
    def forward(s, x):
        rows = x.dim() == 4
        if rows:
            b, c, r, t = x.shape
            x = x.permute(0, 2, 1, 3).reshape(b * r, c, t)
        for block in s.layers:
            x = x + block(x)
        return x.reshape(b, r, c, t).permute(0, 2, 1, 3) if rows else x

class Encoder(nn.Module):
    def __init__(s, i, o, k, st, freq, padding, staged, context=0):
        super().__init__()
        s.k, s.st, s.freq, s.padding = k, st, freq, padding
        s.conv = nn.Conv2d(i, o, (k, 1), (st, 1)) if freq else nn.Conv1d(i, o, k, st)
        if staged:
            s.norm1 = nn.GroupNorm(4, o)
        s.branch = Branch(o)
        s.rewrite = (nn.Conv2d if freq else nn.Conv1d)(o, 2 * o, 1 + 2 * context, padding=context)
        if staged:
            s.norm2 = nn.GroupNorm(4, 2 * o)
    def forward(s, x, inject=None):
        one_row = not s.freq and x.dim() == 4
        if one_row:
            x = x.squeeze(2)
        if s.freq:
            if s.padding:
                x = F.pad(x, (0, 0) + stride_padding(s.k, s.st))
        else:
            before, after = stride_padding(s.k, s.st)
            x = F.pad(x, (before, after + (s.st - x.shape[-1] % s.st) % s.st))
        y = s.conv(x)
        if inject is not None:
            y = y + inject[:, :, None]
        if hasattr(s, 'norm1'):
            y = s.norm1(y)
        y = s.branch(F.gelu(y))
        y = s.rewrite(y)
        if hasattr(s, 'norm2'):
            y = s.norm2(y)
        y = F.glu(y, 1)
        return y[:, :, None] if one_row else y

class Decoder(nn.Module):
    def __init__(s, i, o, k, st, freq, padding, staged, last, context=1):
        super().__init__()
        s.k, s.st, s.freq, s.padding, s.last = k, st, freq, padding, last
        c = 1 + 2 * context
        s.rewrite = nn.Conv2d(i, 2 * i, c, padding=context) if freq else nn.Conv1d(i, 2 * i, c, padding=context)
        if staged:
            s.norm1 = nn.GroupNorm(4, 2 * i)
        s.branch = Branch(i)
        s.conv_tr = nn.ConvTranspose2d(i, o, (k, 1), (st, 1)) if freq else nn.ConvTranspose1d(i, o, k, st)
        if staged and not last:
            s.norm2 = nn.GroupNorm(4, o)
    def forward(s, x, skip, length):
        one_row = not s.freq and x.dim() == 4
        if one_row:
            x, skip = x.squeeze(2), (None if skip is None else skip.squeeze(2))
        y = x if skip is None else x + skip
        y = s.rewrite(y)
        if hasattr(s, 'norm1'):
            y = s.norm1(y)
        pre = y = s.branch(F.glu(y, 1))
        z = s.conv_tr(y)
        if s.freq:
            if s.padding:
                z = take(z, stride_padding(s.k, s.st)[0], y.shape[2] * s.st)
            z = z[..., :length]
        else:
            z = take(z, stride_padding(s.k, s.st)[0], length)
        if not s.last:
            if hasattr(s, 'norm2'):
                z = s.norm2(z)
            z = F.gelu(z)
        return (z[:, :, None], pre[:, :, None]) if one_row else (z, pre)

class FrequencyEmbedding(nn.Module):
    def __init__(s, bins, width, scale=10.0):
        super().__init__()
        s.embedding = nn.Embedding(bins, width)
        s.scale = scale
    def forward(s, rows):
        return s.embedding(rows) * s.scale

class Demucs(nn.Module):
    def __init__(s):
        super().__init__()
        s.spectral_encoders = nn.ModuleList([Encoder(2 * C, 4, 8, 4, True, True, False),
                                             Encoder(4, 8, 8, 4, True, False, True),
                                             Encoder(8, 16, 4, 2, False, True, True)])
        s.spectral_decoders = nn.ModuleList([Decoder(16, 8, 4, 2, False, True, True, False),
                                             Decoder(8, 4, 8, 4, True, False, True, False),
                                             Decoder(4, 2 * C * S, 8, 4, True, True, False, True)])
        s.waveform_encoders = nn.ModuleList([Encoder(C, 4, 8, 4, False, True, False),
                                             Encoder(4, 8, 8, 4, False, True, True)])
        s.waveform_decoders = nn.ModuleList([Decoder(8, 4, 8, 4, False, True, True, False),
                                             Decoder(4, C * S, 8, 4, False, True, False, True)])
        s.last_frequency = [False, True]  # of the waveform encoders; decoders in reverse
        s.freq_embedding = FrequencyEmbedding(8, 4)
        s.window = torch.hann_window(NFFT)

    def spec(s, x):
        n = -(-x.shape[-1] // HOP)
        pad = HOP // 2 * M
        x = F.pad(x, (pad, pad + n * HOP - x.shape[-1]), mode='reflect')
        b, c, t = x.shape
        z = torch.stft(x.reshape(-1, t), NFFT, HOP, window=s.window, normalized=True, center=True,
                       return_complex=True).reshape(b, c, NFFT // 2 + 1, -1)[..., :-1, :]
        assert z.shape[-1] == n + R
        return z[..., 2:2 + n]

    def ispec(s, z, length):
        z = F.pad(F.pad(z, (0, 0, 0, 1)), (2, R - 2))
        pad = HOP // 2 * M
        total = HOP * -(-length // HOP) + 2 * pad
        shape = z.shape
        x = torch.istft(z.reshape(-1, *shape[-2:]), NFFT, HOP, window=s.window, normalized=True, center=True,
                        length=total)
        return x.reshape(*shape[:-2], total)[..., pad:pad + length]

    def forward(s, mix):
        length = mix.shape[-1]
        z = s.spec(mix)
        b, c, f, n = z.shape
        x = torch.view_as_real(z).permute(0, 1, 4, 2, 3).reshape(b, 2 * c, f, n)
        mean, std = x.mean((1, 2, 3), keepdim=True), x.std((1, 2, 3), keepdim=True)
        x = (x - mean) / (EPS + std)
        mean_t, std_t = mix.mean((1, 2), keepdim=True), mix.std((1, 2), keepdim=True)
        w = (mix - mean_t) / (EPS + std_t)
        skips, wave_skips, lengths, wave_lengths = [], [], [], []
        for i, encoder in enumerate(s.spectral_encoders):
            lengths.append(x.shape[-1])
            inject = None
            if i < len(s.waveform_encoders):
                wave_lengths.append(w.shape[-1])
                w = s.waveform_encoders[i](w)
                if s.last_frequency[i]:
                    inject = w
                else:
                    wave_skips.append(w)
            x = encoder(x, inject)
            if i == 0:
                rows = torch.arange(x.shape[-2])
                x = x + 0.2 * s.freq_embedding(rows).t()[None, :, :, None].expand(x.shape)
            skips.append(x)
        offset = len(s.spectral_decoders) - len(s.waveform_decoders)
        for i, decoder in enumerate(s.spectral_decoders):
            x, pre = decoder(x, skips.pop(), lengths.pop())
            if i >= offset:
                j = i - offset
                if s.last_frequency[len(s.waveform_decoders) - 1 - j]:
                    w = s.waveform_decoders[j](pre[:, :, 0], None, wave_lengths.pop())[0]
                else:
                    w = s.waveform_decoders[j](w, wave_skips.pop(), wave_lengths.pop())[0]
        x = x.reshape(b, S, -1, f, n) * std[:, None] + mean[:, None]
        bs, ss, c2, f, n = x.shape
        Z = torch.view_as_complex(x.view(bs, ss, c2 // 2, 2, f, n).permute(0, 1, 2, 4, 5, 3).contiguous())
        x = s.ispec(Z, length)
        w = w.reshape(b, S, -1, length) * std_t[:, None] + mean_t[:, None]
        return w + x

folder = sys.argv[1]
demucs = Demucs()
fill(demucs, 5)
save(folder, 'htdemucs', demucs, torch.randn(2, C, L, generator=torch.Generator().manual_seed(8)) * 0.5)
)PY";
}

// In the script 100 samples are padded to 24 + 112 + 24 = 160, which gives 160 / 16 + 1 = 11
// centred frames; two are dropped at each end, leaving 7. The inverse puts zero frames in their
// place, so samples near the ends depend on how the engine treats those frames. The input holds
// two random items, and mean and deviation are taken per item, so statistics pooled over the batch
// would show up as a difference.
TEST(DemucsParity, OutputMatchesAReferenceWrittenFromTheDescription)
{
    // The reference must exist before the comparison reads it. In the script fill runs on the
    // network before save: LayerScale is created as zeros, and a residual branch scaled by zeros
    // adds nothing, so its convolutions would go uncompared if left that way.
    const auto folder = engine_test::writeReferences("demucs_parity", reference);
    // A fatal assertion inside a called function ends only that function, not this test. Without
    // this check a failed reference run could go on to the comparison and bury the first error.
    ASSERT_FALSE(HasFatalFailure());
    // build clones the tree before handing it to the model factory and keeps only the network, the
    // first of the pair returned.
    auto network = demucs_test::build(parityConfig());
    // Fatal rather than EXPECT, since the pointer is dereferenced in the next statement.
    ASSERT_TRUE(network);
    // The name must stay equal to the one the script passes to save. It matches the model kind
    // too, but nothing ties those two together.
    engine_test::expectMatchesReference(*network, folder, "htdemucs");
}
