/*
 * Compares the output of both SCNet networks with PyTorch models written out in Python inside this
 * test. The Python text builds each model, fills its weights from a fixed seed, and saves it
 * together with a seeded input of two stereo chunks of 470 samples. The test then builds the
 * engine's network of the same type and checks it against the saved reference. The comparison
 * holds only while three things agree: the tinyConfig values, the overrides in parityConfig and
 * the constants at the top of each Python function.
 */
#include <gtest/gtest.h>

#include "common/ReferenceFixture.h"
#include "ScnetTestSupport.h"

using namespace scnet_test;

namespace
{
// The overrides reach paths that plainer settings would leave out. Kernel 4 at stride 1 needs 3
// rows of padding, which cannot be halved: 1 goes before the band and 2 after it. Decoding has the
// same uneven cut, since n rows grow to n + 3 and the kept ones start at row 3 / 2 = 1. In the
// variant, the upper band gets two time blocks in a row, so their order and their separate weights
// matter as well.
YAML::Node parityConfig(const std::string& modelType)
{
    // Whatever is not overridden below comes from tinyConfig, and the Python text repeats those
    // values by hand: the 64-point transform, hop 16, level widths 4, 8 and 16, the band shares
    // and strides, two stems and two separation or dual-path layers. A change to one of them in
    // tinyConfig must be made in the Python constants too, or the two sides describe different
    // networks.
    auto root = tinyConfig(modelType);
    if (modelType == "scnet")
        root["model"]["band_kernels"] = YAML::Load("[4, 2, 4]");
    else
        root["model"]["band_kernel_sizes"] = YAML::Load("[1, 2]");
    // For scnet, the 33 frequency rows split into 9, 12 and 12 and are reduced to 9, 6 and 3. The
    // next level splits those 18 rows into 5, 7 and 6 and reduces them to 5, 4 and 2. The band of
    // 7 gets a single padding row, on the far side; on the way back its 4 rows grow to 8, of which
    // the first 7 are kept. The band of 6 gets one row on each side and is cut from row 1.
    return root;
}

// The networks written out from their descriptions, independently of the
// engine's code.
const char* references = R"PY(
def first_network():
    # SCNet: 64-point transform with the library's default (rectangular) window,
    # hop 16, normalised; levels of 4, 8 and 16 channels; bands at 0.25 and
    # 0.625 of the frequency axis with strides 1, 2, 4 and kernels 4, 2, 4 (odd
    # paddings fall on the band's far side); one residual layer per band; two
    # separation layers; stems kick and snare.
    NFFT, HOP, S, C = 64, 16, 2, 2
    SHARES, STRIDES, KERNELS = (0.25, 0.375), (1, 2, 4), (4, 2, 4)

    class SelfGated(nn.Module):
        def forward(s, x):
            return x * torch.sigmoid(x)

    class ResidualStack(nn.Module):
        def __init__(s, c, layers=1, reduction=4, k=3):
            super().__init__()
            h = int(c / reduction)
            s.residual_layers = nn.ModuleList([nn.Sequential(
                nn.GroupNorm(1, c), nn.Conv1d(c, 2 * h, k, padding=k // 2), nn.GLU(1),
                nn.Conv1d(h, h, k, padding=k // 2, groups=h), nn.GroupNorm(1, h), SelfGated(), nn.Conv1d(h, c, 1))
                for _ in range(layers)])
        def forward(s, x):
            for layer in s.residual_layers:
                x = x + layer(x)
            return x

    class Downsampler(nn.Module):
        def __init__(s, i, o):
            super().__init__()
            s.band_convs = nn.ModuleList([nn.Conv2d(i, o, (k, 1), (st, 1), 0) for k, st in zip(KERNELS, STRIDES)])
        def forward(s, x):
            f = x.shape[2]
            a, b = math.ceil(f * SHARES[0]), math.ceil(f * (SHARES[0] + SHARES[1]))
            bands, full = [], []
            for (start, end), conv, st, k in zip([(0, a), (a, b), (b, f)], s.band_convs, STRIDES, KERNELS):
                band = x[:, :, start:end]
                full.append(end - start)
                n = band.shape[2]
                total = k - 1 if st == 1 else (st - n % st) % st
                bands.append(conv(F.pad(band, (0, 0, total // 2, total - total // 2))))
            return bands, full

    class Upsampler(nn.Module):
        def __init__(s, i, o):
            super().__init__()
            s.band_deconvs = nn.ModuleList([nn.ConvTranspose2d(i, o, (k, 1), (st, 1)) for k, st in zip(KERNELS, STRIDES)])
        def forward(s, x, reduced, full):
            l0, l1 = reduced[0], reduced[1]
            out = []
            for (start, end), deconv, length in zip([(0, l0), (l0, l0 + l1), (l0 + l1, x.shape[2])], s.band_deconvs, full):
                up = deconv(x[:, :, start:end])
                d = abs(length - up.shape[2]) // 2
                out.append(up[:, :, d:d + length])
            return torch.cat(out, 2)

    class EncoderBlock(nn.Module):
        def __init__(s, i, o):
            super().__init__()
            s.downsampler = Downsampler(i, o)
            s.band_stacks = nn.ModuleList([ResidualStack(o) for _ in range(3)])
            s.mix_conv = nn.Conv2d(o, o, 3, 1, 1)
        def forward(s, x):
            bands, full = s.downsampler(x)
            done = []
            for stack, band in zip(s.band_stacks, bands):
                b, c, f, t = band.shape
                y = stack(band.transpose(1, 2).reshape(-1, c, t)).reshape(b, f, c, t).transpose(1, 2)
                done.append(F.gelu(y))
            skip = torch.cat(done, 2)
            return s.mix_conv(skip), skip, [band.shape[2] for band in done], full

    class Merge(nn.Module):
        def __init__(s, c):
            super().__init__()
            s.merge_conv = nn.Conv2d(2 * c, 2 * c, 3, 1, 1)
        def forward(s, x, skip):
            return F.glu(s.merge_conv((x + skip).repeat(1, 2, 1, 1)), 1)

    class DecoderStage(nn.Sequential):
        pass

    class RecurrentBlock(nn.Module):
        def __init__(s, c):
            super().__init__()
            s.lstm_layers = nn.ModuleList([nn.LSTM(c, c, 1, batch_first=True, bidirectional=True) for _ in range(2)])
            s.linear_layers = nn.ModuleList([nn.Linear(2 * c, c) for _ in range(2)])
            s.norm_layers = nn.ModuleList([nn.GroupNorm(1, c) for _ in range(2)])
        def forward(s, x):
            b, c, a2, a3 = x.shape
            y = s.norm_layers[0](x).transpose(1, 3).contiguous().view(b * a3, a2, c)
            y = s.linear_layers[0](s.lstm_layers[0](y)[0]).view(b, a3, a2, c).transpose(1, 3)
            x = x + y
            y = s.norm_layers[1](x).transpose(1, 2).contiguous().view(b * a2, c, a3).transpose(1, 2)
            y = s.linear_layers[1](s.lstm_layers[1](y)[0]).transpose(1, 2).contiguous().view(b, a2, c, a3).transpose(1, 2)
            return y + x

    class SeparationStack(nn.Module):
        def __init__(s, c, layers=2):
            super().__init__()
            s.blocks = nn.ModuleList([RecurrentBlock(c * 2 if i % 2 else c) for i in range(layers)])
        def forward(s, x):
            for i, block in enumerate(s.blocks):
                x = block(x)
                if i % 2 == 0:
                    z = torch.fft.rfft(x, dim=3)
                    x = torch.cat([z.real, z.imag], 1)
                else:
                    h = x.shape[1] // 2
                    x = torch.fft.irfft(torch.complex(x[:, :h], x[:, h:]), dim=3)
            return x

    class Scnet(nn.Module):
        def __init__(s, widths=(4, 8, 16)):
            super().__init__()
            s.encoder_blocks = nn.ModuleList([EncoderBlock(widths[i], widths[i + 1]) for i in range(len(widths) - 1)])
            s.decoder_stages = nn.ModuleList([DecoderStage(Merge(widths[i + 1]),
                                                           Upsampler(widths[i + 1], widths[i] * (S if i == 0 else 1)))
                                              for i in reversed(range(len(widths) - 1))])
            s.separation_stack = SeparationStack(widths[-1])
        def forward(s, x):
            b, c, l = x.shape
            pad = HOP - l % HOP
            if ((l + pad) // HOP) % 2 == 0:
                pad += HOP
            x = F.pad(x, (0, pad))
            window = torch.ones(NFFT)
            # Frames are centred on zero padding, which chunks shorter than half a transform also allow.
            z = torch.stft(x.reshape(b * c, -1), NFFT, HOP, NFFT, window, center=True, normalized=True,
                               pad_mode='constant', return_complex=True)
            f, t = z.shape[-2:]
            x = torch.view_as_real(z).permute(0, 3, 1, 2).reshape(b, 2 * c, f, t)
            stored = []
            for block in s.encoder_blocks:
                x, skip, reduced, full = block(x)
                stored.append((skip, reduced, full))
            x = s.separation_stack(x)
            for merge, up in s.decoder_stages:
                skip, reduced, full = stored.pop()
                x = up(merge(x, skip), reduced, full)
            x = x.view(b, 2 * c, -1, f, t).reshape(-1, 2, f, t).permute(0, 2, 3, 1).contiguous()
            y = torch.istft(torch.view_as_complex(x), NFFT, HOP, NFFT, window, center=True, normalized=True)
            return y.reshape(b, S, c, -1)[..., :l]

    folder = sys.argv[1]
    scnet = Scnet()
    fill(scnet, 9)
    save(folder, 'scnet', scnet, torch.randn(2, C, 470, generator=torch.Generator().manual_seed(10)) * 0.5)

def second_network():
    # Second SCNet: 64-point Hann transform, hop 16, normalised; levels of 4, 8
    # and 16 channels; two bands (a quarter and three quarters of the axis) with
    # strides 1 and 4 and one and two time blocks; two dual-path layers of hidden
    # width 8; stems kick and snare.
    NFFT, HOP, S, C = 64, 16, 2, 2
    RATIOS, STRIDES, BLOCKS = (0.25, 0.75), (1, 4), (1, 2)

    def intervals(sizes):
        out, running = [], 0
        for size in sizes:
            out.append((running, running + size))
            running = running + size
        return out

    def layer_shapes(f, levels):
        lengths, spans = [], []
        for _ in range(levels):
            bands = [int(end * f) - int(start * f) for start, end in intervals(RATIOS)]
            outs = [int((n - 1) / st + 1) for n, st in zip(bands, STRIDES)]
            f = sum(outs)
            lengths.append(bands)
            spans.append(intervals(outs))
        return lengths, spans

    class StrideConv(nn.Module):
        def __init__(s, i, o, stride):
            super().__init__()
            s.conv = nn.Conv2d(i, o, 1, (stride, 1))
        def forward(s, x):
            return s.conv(x)

    class TimeBlock(nn.Module):
        def __init__(s, c, h, k=(3, 3, 1)):
            super().__init__()
            s.layers = nn.Sequential(nn.GroupNorm(1, c), nn.Conv1d(c, 2 * h, k[0], padding=(k[0] - 1) // 2), nn.GLU(1),
                                     nn.Conv1d(h, h, k[1], padding=(k[1] - 1) // 2, groups=h), nn.GroupNorm(1, h),
                                     nn.SiLU(), nn.Conv1d(h, c, k[2], padding=(k[2] - 1) // 2))
        def forward(s, x):
            x = x.transpose(1, 2)
            return (x + s.layers(x)).transpose(1, 2)

    class Branch(nn.Module):
        def __init__(s, interval, i, o, stride, blocks):
            super().__init__()
            s.interval = interval
            s.stride_conv = StrideConv(i, o, stride)
            s.activation = nn.GELU()
            s.conv_blocks = nn.Sequential(*[TimeBlock(o, o // 4) for _ in range(blocks)])
        def forward(s, x):
            b, f, t, c = x.shape
            x = x[:, int(s.interval[0] * f):int(s.interval[1] * f)]
            x = s.activation(s.stride_conv(x.permute(0, 3, 1, 2))).permute(0, 2, 3, 1)
            b, fb, t, c = x.shape
            return s.conv_blocks(x.reshape(b * fb, t, c)).reshape(b, fb, t, c)

    class EncoderLayer(nn.Module):
        def __init__(s, i, o):
            super().__init__()
            s.branches = nn.ModuleList([Branch(span, i, o, st, n) for span, st, n in zip(intervals(RATIOS), STRIDES, BLOCKS)])
            s.mix_conv = nn.Conv2d(o, o, 1)
        def forward(s, x):
            joined = torch.cat([branch(x) for branch in s.branches], 1)
            return s.mix_conv(joined.permute(0, 3, 1, 2)).permute(0, 2, 3, 1), joined

    class RecurrentProjection(nn.Module):
        def __init__(s, d, h):
            super().__init__()
            s.group_norm = nn.GroupNorm(1, d)
            s.recurrent = nn.LSTM(d, h, batch_first=True, bidirectional=True)
            s.projection = nn.Linear(2 * h, d)
        def forward(s, x):
            x = s.group_norm(x.transpose(1, 2)).transpose(1, 2)
            return s.projection(s.recurrent(x)[0])

    class DualPath(nn.Module):
        def __init__(s, layers, d, h):
            super().__init__()
            s.dual_path_layers = nn.ModuleList([nn.ModuleList([RecurrentProjection(d * (1 + (i % 2 == 0)), h * (1 + (i % 2 == 0))),
                                                               RecurrentProjection(d * (1 + (i % 2 == 0)), h * (1 + (i % 2 == 0)))])
                                                for i in range(1, layers + 1)])
        def forward(s, x):
            n = x.shape[2]
            for k, (time_block, band_block) in enumerate(s.dual_path_layers):
                b, f, t, c = x.shape
                x = time_block(x.reshape(b * f, t, c)).reshape(b, f, t, c).transpose(1, 2)
                x = band_block(x.reshape(b * t, f, c)).reshape(b, t, f, c).transpose(1, 2)
                if k % 2 == 0:
                    x = torch.view_as_real(torch.fft.rfft(x, dim=2)).reshape(b, f, t // 2 + 1, 2 * c)
                else:
                    x = torch.fft.irfft(torch.view_as_complex(x.reshape(b, f, t, c // 2, 2).contiguous()), n=n, dim=2)
            return x

    class Fusion(nn.Module):
        def __init__(s, c):
            super().__init__()
            s.conv = nn.Conv2d(2 * c, 2 * c, (3, 1), 1, (1, 0))
        def forward(s, x, skip):
            y = (x + skip).repeat(1, 1, 1, 2)
            return F.glu(s.conv(y.permute(0, 3, 1, 2)).permute(0, 2, 3, 1), -1)

    class Upsample(nn.Module):
        def __init__(s, i, o, stride, pad):
            super().__init__()
            s.conv = nn.ConvTranspose2d(i, o, 1, (stride, 1), output_padding=(pad, 0))

    class BandBlock(nn.Module):
        def __init__(s, i, o, stride, length, interval):
            super().__init__()
            width = interval[1] - interval[0]
            s.upsample = Upsample(i, o, stride, length - (width - 1) * stride - 1)
            s.interval = interval
        def forward(s, x):
            band = x[:, s.interval[0]:s.interval[1]]
            return s.upsample.conv(band.permute(0, 3, 1, 2)).permute(0, 2, 3, 1)

    class Decoder(nn.Module):
        def __init__(s, i, o, lengths, spans):
            super().__init__()
            s.fusion = Fusion(i)
            s.band_blocks = nn.ModuleList([BandBlock(i, o, st, n, span) for st, n, span in zip(STRIDES, lengths, spans)])
        def forward(s, x, skip):
            y = s.fusion(x, skip)
            return torch.cat([block(y) for block in s.band_blocks], 1)

    class Variant(nn.Module):
        def __init__(s, widths=(4, 8, 16)):
            super().__init__()
            levels = len(widths) - 1
            lengths, spans = layer_shapes(NFFT // 2 + 1, levels)
            s.encoder_layers = nn.ModuleList([EncoderLayer(widths[i], widths[i + 1]) for i in range(levels)])
            s.dual_path = DualPath(2, widths[-1], 8)
            s.decoder_layers = nn.ModuleList([Decoder(widths[i + 1], widths[i] * (S if i == 0 else 1), lengths[i], spans[i])
                                              for i in reversed(range(levels))])
        def forward(s, x):
            window = torch.hann_window(NFFT)
            b, c, l = x.shape
            pad = HOP - l % HOP
            x = F.pad(x, (0, pad))
            # Frames are centred on zero padding, which chunks shorter than half a transform also allow.
            z = torch.view_as_real(torch.stft(x.reshape(b * c, -1), NFFT, HOP, NFFT, window, center=True,
                                                  normalized=True, pad_mode='constant', return_complex=True))
            f, t = z.shape[1:3]
            x = z.reshape(b, c, f, t, 2).permute(0, 2, 3, 1, 4).reshape(b, f, t, c * 2)
            skips = []
            for layer in s.encoder_layers:
                x, joined = layer(x)
                skips.append(joined)
            x = s.dual_path(x)
            for layer in s.decoder_layers:
                x = layer(x, skips.pop())
            x = x.reshape(b, f, t, S, c, 2).permute(0, 3, 4, 1, 2, 5).contiguous()
            y = torch.istft(torch.view_as_complex(x).reshape(b * S * c, f, t), NFFT, HOP, NFFT, window, center=True,
                            normalized=True)
            return y.reshape(b, S, c, -1)[..., :l]

    folder = sys.argv[1]
    variant = Variant()
    fill(variant, 11)
    save(folder, 'scnet_variant', variant, torch.randn(2, C, 470, generator=torch.Generator().manual_seed(12)) * 0.5)

first_network()
second_network()
)PY";
}

// The 470 samples are no multiple of the hop, so both padding rules come into play. 470 is 29 hops
// and 6 samples, and 10 more make 30 hops. The first network wants an odd count and adds another
// hop, giving 31 hops and 32 centred frames. The variant stops at 30 hops and 31 frames, an odd
// number, so its inverse transform is told the original length; from 16 bins alone it would return
// 30 frames. Both cut the result back to 470 samples.
TEST(ScnetParity, OutputsMatchReferencesWrittenFromTheDescriptions)
{
    // The Python text expects nn, F, math, sys, fill and save to be in scope before its first
    // line, and takes the output folder from its first argument. Weights and inputs have separate
    // fixed seeds, 9 and 10 for the first network, 11 and 12 for the second, so a run can be
    // repeated. Both functions are called at the end of the text; a network added there needs its
    // own call and its own save name.
    const auto folder = engine_test::writeReferences("scnet_parity", references);
    // A fatal assertion inside a helper returns from that helper alone, and the test body would
    // carry on. This line stops the test if writing the references failed fatally, so that the
    // loop does not report misleading differences against results that were not produced.
    ASSERT_FALSE(HasFatalFailure());
    // Each name is used three ways: as the engine's network type, as the key for the overrides,
    // and as the name under which the Python text saved its model. The strings given to save must
    // therefore stay equal to these.
    for (const char* type : { "scnet", "scnet_variant" })
    {
        // The Python attribute names repeat the engine's member names, such as encoder_blocks,
        // separation_stack and band_deconvs, and a decoder stage holds the merge at index 0 and
        // the up-sampler at index 1. Keep both sides in step when renaming or reordering layers.
        // The two networks also order their Fourier parts differently: the first puts all real
        // channels before all imaginary ones, while the variant interleaves them per channel.
        // Mixing these up keeps the shapes intact and changes only the values.
        auto network = build(type, parityConfig(type));
        // Matching values also confirm the order in which levels are undone: skips are stored
        // going down and popped from the end, so the deepest level is decoded first. In the
        // variant each decoder band must regain its exact encoder length. At the deeper level 12
        // rows at stride 4 become 3, and (3 - 1) * 4 + 1 = 9 rows come back, so an output padding
        // of 3 restores 12. The band of 25 rows becomes 7 and needs none, as 6 * 4 + 1 is already
        // 25.
        engine_test::expectMatchesReference(*network, folder, type);
    }
}
