/*
 * Compares the outputs of the engine's networks with those of a second implementation, written in
 * Python and held in the string references. parityConfig gives the engine the same small sizes
 * that the Python text carries as constants, so the two have to be changed together. The test
 * first has the references written to a folder, then builds one network for each model type and
 * compares it with the reference of the same name. In the Python text, FoldedNet holds the steps
 * the networks share, and each network supplies its own core.
 */
#include <gtest/gtest.h>

#include "common/ReferenceFixture.h"
#include "UnetTestSupport.h"

using namespace unet_test;

namespace
{
// Small configurations: 128-point transform (65 bins, 64 kept: the top bin is
// cropped and comes back as zeros), hop 32, 480-sample chunks (16 frames), two
// sub-bands of 32 rows, stems kick and snare.
YAML::Node parityConfig(const std::string& modelType)
{
    // Starts from the tiny configuration and overrides what the comparison needs; the widths,
    // steps and window sizes that stay must equal the literals in the Python text, such as 4 entry
    // channels growing by 2 per scale. Copies of a YAML::Node share their data, so writing through
    // root["model"] changes the configuration that is returned.
    auto root = tinyConfig(modelType);
    // The assignment replaces the whole audio section, so each key the networks read from it has
    // to be listed. 480 samples are 15 whole hops of 32 and give 16 frames, and the inverse
    // returns 15 * 32 = 480 samples, so no tail is lost. The sizes also divide evenly further in:
    // 64 bins split into two bands of 32 rows, and two halvings take 16 frames and 32 rows to 4
    // and 8.
    root["audio"] = YAML::Load("{chunk_size: 480, fft_size: 128, hop_size: 32, kept_bins: 64, channel_count: 2}");
    // The Python text uses nn.GELU, in its default exact form, in the output head and in the
    // tfc_tdf units. The convolution groups of the two mask networks keep ReLU there whatever this
    // key says, and the Swin blocks have a GELU of their own, so the key must not reach into those
    // parts.
    root["model"]["activation_kind"] = "gelu";
    // With two units per block the second one reads the block's output width instead of its input
    // width. In the first decoder stage, for example, upsampled features and skip join to 6 + 6 =
    // 12 channels, the first unit goes from 12 to 6 and the second from 6 to 6. A single unit
    // would leave that second case out. The Python class has the same depth as its default
    // argument.
    if (modelType == "tfc_tdf")
        root["model"]["block_depth"] = 2;
    // With these sizes a mixture of 2 channels becomes 4 planes of 64 rows, which cac2cws folds
    // into 8 channels of 32 rows: row r of plane c goes to channel 2c + r / 32, so row 40 of plane
    // 1 lands in row 8 of channel 3. The head reads 4 + 8 = 12 channels and returns 16; cws2cac
    // unfolds them to 8 planes of 64 rows, which are split into two stems of 4 planes each.
    return root;
}

// The networks written out from their descriptions, independently of the
// engine's code: front end, folding, blocks and the networks' forward steps.
const char* references = R"PY(
FFT, HOP, KEPT, K, A = 128, 32, 64, 2, 2
D = K * A * 2

class FrontEnd:
    def __init__(s):
        s.window = torch.hann_window(FFT, periodic=True)
    def __call__(s, x):
        batch, (C, T) = x.shape[:-2], x.shape[-2:]
        z = torch.stft(x.reshape(-1, T), FFT, HOP, window=s.window, center=True, return_complex=True)
        z = torch.view_as_real(z).permute(0, 3, 1, 2)
        z = z.reshape(*batch, C, 2, z.shape[-2], z.shape[-1]).reshape(*batch, 2 * C, -1, z.shape[-1])
        return z[..., :KEPT, :]
    def inverse(s, x):
        batch, (P, f, N) = x.shape[:-3], x.shape[-3:]
        x = torch.cat([x, torch.zeros(*batch, P, FFT // 2 + 1 - f, N)], -2)
        x = x.reshape(*batch, P // 2, 2, FFT // 2 + 1, N).reshape(-1, 2, FFT // 2 + 1, N).permute(0, 2, 3, 1)
        x = torch.istft(torch.complex(x[..., 0], x[..., 1]), FFT, HOP, window=s.window, center=True)
        return x.reshape(*batch, 2, -1)

def cac2cws(x):
    b, c, f, t = x.shape
    return x.reshape(b, c, K, f // K, t).reshape(b, c * K, f // K, t)

def cws2cac(x):
    b, c, f, t = x.shape
    return x.reshape(b, c // K, K, f, t).reshape(b, c // K, f * K, t)

def conv1(i, o):
    return nn.Conv2d(i, o, 1, 1, 0, bias=False)

def output_head(width, stems):
    return nn.Sequential(conv1(width + D, width), nn.GELU(), conv1(width, stems * D))

class FoldedNet(nn.Module):
    # Entry features gate the core's output; the head sees the mixture first.
    def finish(s, stems):
        s.stems = stems
        s.front_end = FrontEnd()
    def forward(s, audio):
        mix = cac2cws(s.front_end(audio))
        first = s.entry_conv(mix)
        x = s.core(first.transpose(-1, -2)).transpose(-1, -2) * first
        x = cws2cac(s.output_head(torch.cat([mix, x], 1)))
        if s.stems > 1:
            b, c, f, t = x.shape
            x = x.reshape(b, s.stems, -1, f, t)
        return s.front_end.inverse(x)

class Unit(nn.Module):
    def __init__(s, u, c, f, r):
        super().__init__()
        s.first_tfc = nn.Sequential(nn.BatchNorm2d(u), nn.GELU(), nn.Conv2d(u, c, 3, 1, 1, bias=False))
        s.tdf_path = nn.Sequential(nn.BatchNorm2d(c), nn.GELU(), nn.Linear(f, f // r, bias=False),
                                   nn.BatchNorm2d(c), nn.GELU(), nn.Linear(f // r, f, bias=False))
        s.second_tfc = nn.Sequential(nn.BatchNorm2d(c), nn.GELU(), nn.Conv2d(c, c, 3, 1, 1, bias=False))
        s.skip_conv = conv1(u, c)
    def forward(s, x):
        skip = s.skip_conv(x)
        x = s.first_tfc(x)
        x = x + s.tdf_path(x)
        return s.second_tfc(x) + skip

class Block(nn.Module):
    def __init__(s, i, c, n, f, r):
        super().__init__()
        s.units = nn.ModuleList([Unit(i if k == 0 else c, c, f, r) for k in range(n)])
    def forward(s, x):
        for unit in s.units:
            x = unit(x)
        return x

class Scale(nn.Module):
    def __init__(s, i, o, up):
        super().__init__()
        last = (nn.ConvTranspose2d if up else nn.Conv2d)(i, o, (2, 2), (2, 2), bias=False)
        s.layers = nn.Sequential(nn.BatchNorm2d(i), nn.GELU(), last)
    def forward(s, x):
        return s.layers(x)

class EncoderStage(nn.Module):
    def __init__(s, c, g, f, depth):
        super().__init__()
        s.stage_block = Block(c, c, depth, f, 2)
        s.downsample = Scale(c, c + g, False)

class DecoderStage(nn.Module):
    def __init__(s, c, g, f, depth):
        super().__init__()
        s.upsample = Scale(c + g, c, True)
        s.stage_block = Block(2 * c, c, depth, f, 2)

class TfcTdf(FoldedNet):  # c0 4, step 2, two scales of (2, 2), 32 rows per band
    def __init__(s, depth=2):
        super().__init__()
        s.entry_conv = conv1(D, 4)
        s.encoder_stages = nn.ModuleList([EncoderStage(4, 2, 32, depth), EncoderStage(6, 2, 16, depth)])
        s.middle_block = Block(8, 8, depth, 8, 2)
        s.decoder_stages = nn.ModuleList([DecoderStage(6, 2, 16, depth), DecoderStage(4, 2, 32, depth)])
        s.output_head = output_head(4, 2)
        s.finish(2)
    def core(s, x):
        skips = []
        for stage in s.encoder_stages:
            x = stage.stage_block(x)
            skips.append(x)
            x = stage.downsample(x)
        x = s.middle_block(x)
        for stage in s.decoder_stages:
            x = stage.stage_block(torch.cat([stage.upsample(x), skips.pop()], 1))
        return x

# Segmentation architecture "unet" on the "small_conv" encoder: a 3x3 stage,
# then per level a strided 3x3 halving the map and a 3x3 refinement; the
# decoder brings the deepest level to its width and, level by level upward,
# resizes (nearest), concatenates the level and refines; a 1x1 head.
def cna(i, o, k, stride=1, groups=0, dilation=1):
    norm = nn.GroupNorm(groups, o) if groups else nn.BatchNorm2d(o)
    return nn.Sequential(nn.Conv2d(i, o, k, stride, dilation * (k // 2), dilation, bias=False), norm, nn.ReLU())

def group_count(o, grouped):
    return (4 if o % 4 == 0 else 1) if grouped else 0

class Step(nn.Module):
    def __init__(s, i, o, g):
        super().__init__()
        s.block = cna(i, o, 3, groups=g)

class UnetDecoder(nn.Module):
    def __init__(s, levels, width, grouped):
        super().__init__()
        s.context = cna(levels[-1], width, 1, groups=group_count(width, grouped))
        s.steps = nn.ModuleList([Step(width + levels[l], width, group_count(width, grouped))
                                 for l in range(len(levels) - 2, -1, -1)])
    def forward(s, levels):
        y = s.context(levels[-1])
        for step, skip in zip(s.steps, reversed(levels[:-1])):
            if y.shape[-2:] != skip.shape[-2:]:
                y = F.interpolate(y, size=skip.shape[-2:], mode='nearest')
            y = step.block(torch.cat([y, skip], 1))
        return y

class Encoder(nn.Module):
    def __init__(s, i, width, depth, grouped):
        super().__init__()
        g = lambda o: group_count(o, grouped)
        stages = [cna(i, width, 3, groups=g(width))]
        for _ in range(depth):
            stages.append(nn.Sequential(*cna(width, 2 * width, 3, 2, g(2 * width)),
                                        cna(2 * width, 2 * width, 3, groups=g(2 * width))))
            width *= 2
        s.stages = nn.ModuleList(stages)
    def forward(s, x):
        levels = []
        for stage in s.stages:
            x = stage(x)
            levels.append(x)
        return levels

class Architecture(nn.Module):
    def __init__(s, i, o, depth, width, decoder_width, grouped):
        super().__init__()
        s.depth = depth
        s.encoder = Encoder(i, width, depth, grouped)
        s.decoder = UnetDecoder([width << l for l in range(depth + 1)], decoder_width, grouped)
        s.segmentation_head = nn.Conv2d(decoder_width, o, 1)
    def forward(s, x):
        h, w = x.shape[-2:]
        whole = 1 << s.depth
        x = F.pad(x, (0, (whole - w % whole) % whole, 0, (whole - h % whole) % whole))
        return s.segmentation_head(s.decoder(s.encoder(x)))[..., :h, :w]

class SegmentationMask(FoldedNet):
    def __init__(s, grouped):
        super().__init__()
        s.entry_conv = conv1(D, 4)
        s.decoder = Architecture(4, 4, 2, 4, 4, grouped)
        s.output_head = output_head(4, 2)
        s.finish(2)
    def core(s, x):
        return s.decoder(x)

# UperNet on a Swin Transformer backbone, variant "micro, window 4": patch 2,
# width 32, two blocks per stage, 2/4/8 heads, MLP ratio 2; odd blocks shift
# their windows by half a window; the image is padded to whole windows of the
# deepest stage (32) and the prediction cropped back.
WINDOW = 4

def windows(x):
    b, h, w, c = x.shape
    x = x.view(b, h // WINDOW, WINDOW, w // WINDOW, WINDOW, c).permute(0, 1, 3, 2, 4, 5)
    return x.reshape(-1, WINDOW * WINDOW, c)

def unwindows(x, b, h, w):
    x = x.view(b, h // WINDOW, w // WINDOW, WINDOW, WINDOW, -1).permute(0, 1, 3, 2, 4, 5)
    return x.reshape(b, h, w, -1)

class WindowAttention(nn.Module):
    def __init__(s, d, heads):
        super().__init__()
        s.heads = heads
        s.relative_position_bias_table = nn.Parameter(torch.zeros((2 * WINDOW - 1) ** 2, heads))
        s.qkv = nn.Linear(d, 3 * d)
        s.proj = nn.Linear(d, d)
        coords = torch.stack(torch.meshgrid(torch.arange(WINDOW), torch.arange(WINDOW), indexing='ij')).flatten(1)
        rel = (coords[:, :, None] - coords[:, None, :]).permute(1, 2, 0) + WINDOW - 1
        s.index = rel[..., 0] * (2 * WINDOW - 1) + rel[..., 1]
    def forward(s, x, mask):
        n_w, n, c = x.shape
        q, k, v = s.qkv(x).reshape(n_w, n, 3, s.heads, c // s.heads).permute(2, 0, 3, 1, 4)
        scores = q @ k.transpose(-2, -1) / math.sqrt(c // s.heads)
        scores = scores + s.relative_position_bias_table[s.index.flatten()].view(n, n, -1).permute(2, 0, 1)
        if mask is not None:
            per_image = mask.shape[0]
            scores = (scores.view(-1, per_image, s.heads, n, n) + mask[None, :, None]).view(n_w, s.heads, n, n)
        return s.proj((scores.softmax(-1) @ v).transpose(1, 2).reshape(n_w, n, c))

def shift_mask(h, w, shift):
    regions = torch.zeros(1, h, w, 1)
    spans = (slice(0, -WINDOW), slice(-WINDOW, -shift), slice(-shift, None))
    region = 0
    for rows in spans:
        for cols in spans:
            regions[:, rows, cols, :] = region
            region += 1
    ids = windows(regions).squeeze(-1)
    differs = ids[:, None, :] - ids[:, :, None]
    return differs.masked_fill(differs != 0, -100.0).masked_fill(differs == 0, 0.0)

class SwinBlock(nn.Module):
    def __init__(s, d, heads, shift):
        super().__init__()
        s.shift = shift
        s.norm1 = nn.LayerNorm(d)
        s.attention = WindowAttention(d, heads)
        s.norm2 = nn.LayerNorm(d)
        s.mlp = nn.Sequential(nn.Linear(d, 2 * d), nn.GELU(), nn.Linear(2 * d, d))
    def forward(s, x):
        b, h, w, _ = x.shape
        y = s.norm1(x)
        mask = None
        if s.shift:
            y = torch.roll(y, (-s.shift, -s.shift), (1, 2))
            mask = shift_mask(h, w, s.shift)
        y = unwindows(s.attention(windows(y), mask), b, h, w)
        if s.shift:
            y = torch.roll(y, (s.shift, s.shift), (1, 2))
        x = x + y
        return x + s.mlp(s.norm2(x))

class PatchMerging(nn.Module):
    def __init__(s, d):
        super().__init__()
        s.norm = nn.LayerNorm(4 * d)
        s.reduction = nn.Linear(4 * d, 2 * d, bias=False)
    def forward(s, x):
        x = torch.cat([x[:, 0::2, 0::2], x[:, 1::2, 0::2], x[:, 0::2, 1::2], x[:, 1::2, 1::2]], -1)
        return s.reduction(s.norm(x))

class Stage(nn.Module):
    def __init__(s, d, heads, merge):
        super().__init__()
        s.blocks = nn.ModuleList([SwinBlock(d, heads, 0), SwinBlock(d, heads, WINDOW // 2)])
        if merge:
            s.downsample = PatchMerging(d)

class PatchEmbedding(nn.Module):
    def __init__(s, i):
        super().__init__()
        s.projection = nn.Conv2d(i, 32, 2, 2)
        s.norm = nn.LayerNorm(32)
    def forward(s, x):
        return s.norm(s.projection(x).permute(0, 2, 3, 1))

class Backbone(nn.Module):
    def __init__(s, i):
        super().__init__()
        s.patch_embed = PatchEmbedding(i)
        s.stages = nn.ModuleList([Stage(32, 2, True), Stage(64, 4, True), Stage(128, 8, False)])
        s.norms = nn.ModuleList([nn.LayerNorm(d) for d in (32, 64, 128)])
    def forward(s, x):
        x = s.patch_embed(x)
        levels = []
        for stage, norm in zip(s.stages, s.norms):
            for block in stage.blocks:
                x = block(x)
            levels.append(norm(x).permute(0, 3, 1, 2))
            if hasattr(stage, 'downsample'):
                x = stage.downsample(x)
        return levels

def bilinear(x, size):
    return x if x.shape[-2:] == size else F.interpolate(x, size=size, mode='bilinear', align_corners=False)

class UperHead(nn.Module):
    def __init__(s, classes):
        super().__init__()
        s.psp_modules = nn.ModuleList([cna(128, 32, 1) for _ in range(4)])
        s.bottleneck = cna(128 + 4 * 32, 32, 3)
        s.lateral_convs = nn.ModuleList([cna(32, 32, 1), cna(64, 32, 1)])
        s.fpn_convs = nn.ModuleList([cna(32, 32, 3), cna(32, 32, 3)])
        s.fpn_bottleneck = cna(3 * 32, 32, 3)
        s.classifier = nn.Conv2d(32, classes, 1)
    def forward(s, levels):
        deep = levels[-1]
        pooled = [bilinear(m(F.adaptive_avg_pool2d(deep, scale)), deep.shape[-2:])
                  for m, scale in zip(s.psp_modules, (1, 2, 3, 6))]
        lat = [conv(level) for conv, level in zip(s.lateral_convs, levels)] + [s.bottleneck(torch.cat([deep] + pooled, 1))]
        for i in range(len(lat) - 1, 0, -1):
            lat[i - 1] = lat[i - 1] + bilinear(lat[i], lat[i - 1].shape[-2:])
        outs = [conv(l) for conv, l in zip(s.fpn_convs, lat)] + [lat[-1]]
        outs = [bilinear(o, outs[0].shape[-2:]) for o in outs]
        return s.classifier(s.fpn_bottleneck(torch.cat(outs, 1)))

class AuxiliaryHead(nn.Module):  # trained, never run at inference
    def __init__(s, classes):
        super().__init__()
        s.convs = cna(64, 16, 3)
        s.classifier = nn.Conv2d(16, classes, 1)

class UperNet(nn.Module):
    def __init__(s, width):
        super().__init__()
        s.backbone = Backbone(width)
        s.decode_head = UperHead(width)
        s.auxiliary_head = AuxiliaryHead(width)
    def forward(s, x):
        h, w = x.shape[-2:]
        x = F.pad(x, (0, (32 - w % 32) % 32, 0, (32 - h % 32) % 32))
        return bilinear(s.decode_head(s.backbone(x)), x.shape[-2:])[..., :h, :w]

class UperSwinMask(FoldedNet):
    def __init__(s):
        super().__init__()
        s.entry_conv = conv1(D, 4)
        s.upernet_model = UperNet(4)
        s.output_head = output_head(4, 2)
        s.finish(2)
    def core(s, x):
        return s.upernet_model(x)

folder = sys.argv[1]
mixture = torch.randn(2, A, 480, generator=torch.Generator().manual_seed(7)) * 0.5
for kind, network, seed in [('tfc_tdf', TfcTdf(), 1), ('segmentation_mask', SegmentationMask(False), 2),
                            ('segmentation_mask_variant', SegmentationMask(True), 3), ('uper_swin_mask', UperSwinMask(), 4)]:
    fill(network, seed)
    save(folder, kind, network, mixture)
)PY";
}

// The shared forward step has an order that the engine must follow. The core receives the entry
// features with the last two axes swapped, as (batch, 4, 16 frames, 32 rows), because the linear
// layers of the tfc_tdf units work on the last axis. Its output is swapped back and multiplied by
// the entry features, and the head then sees the mixture's channels before the product's. Swapping
// the two halves of that concatenation keeps all shapes valid, so it would show up in the values
// alone.
TEST(UnetParity, OutputsMatchReferencesWrittenFromTheDescriptions)
{
    // Writes the references for the whole test at once. The mixture is a batch of two, drawn from
    // its own seeded generator, so it does not depend on the networks built around it, and each
    // network is filled from a seed of its own. The segmentation network is saved twice: once with
    // batch normalisation and once, under the name with the suffix _variant, with group
    // normalisation, which uses 4 groups where the width divides by 4 and a single group
    // otherwise.
    const auto folder = engine_test::writeReferences("unet_parity", references);
    // A fatal assertion inside a called function ends that function but not the test, so without
    // this line the loop would go on and report a mismatch for each type when the references could
    // not be written.
    ASSERT_FALSE(HasFatalFailure());
    // One name serves as the type to build, the key of its configuration and the name of its
    // reference, so a type added to modelTypes also needs an entry of that name in the list at the
    // end of the Python text.
    for (const auto& type : modelTypes())
    {
        // For uper_swin_mask these sizes exercise the padding: the core's map of 16 x 32 is padded
        // to 32 x 32, patches of 2 make it 16 x 16, and two mergings lead to 8 x 8 and 4 x 4. The
        // deepest stage thus has a single window of 4, whose shifted block still masks four 2 x 2
        // pieces from one another. The prediction is cropped back to 16 rows. The segmentation
        // network pads to multiples of 4, so here it adds nothing.
        auto network = build(type, parityConfig(type));
        // Much of what this compares leaves the shapes unchanged when it is wrong. Patch merging
        // joins the neighbours as (0, 0), (1, 0), (0, 1), (1, 1), row offset first, and the
        // weights depend on that order. The bias table is indexed by (dy + 3) * 7 + dx + 3, so an
        // offset of (1, -2) reads entry 4 * 7 + 1 = 29. The plain decoder resizes by nearest
        // neighbour, the UperNet bilinearly without aligned corners, and its top-down path adds
        // each deeper level after that level has received its own sum.
        engine_test::expectMatchesReference(*network, folder, type);
    }
}
