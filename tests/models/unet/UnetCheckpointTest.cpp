/*
 * Checks that weights saved from plain PyTorch modules load by name into the engine's three small
 * networks. The Python text in layouts declares modules with the expected member names and shapes,
 * fills them with known values and saves a state dict plus a list of parameter names for each
 * type. The test has these files written first, then builds each network from tinyConfig, loads
 * its files and runs it once. The modules have no forward step, since names, shapes and order are
 * what counts here.
 */
#include <gtest/gtest.h>

#include "common/CheckpointFixture.h"
#include "UnetTestSupport.h"

using namespace pexora;
using namespace unet_test;

namespace
{
// The tiny configurations' layouts as PyTorch modules, named after the
// networks' documented members (D = 8 folded channels, W = 4, two stems).
const char* layouts = R"PY(
import sys, torch, torch.nn as nn
D, W, N = 8, 4, 2
relu = nn.ReLU()

def conv(i, o, k=1, p=0):
    return nn.Conv2d(i, o, k, 1, p, bias=False)

def output_head():
    return nn.Sequential(conv(W + D, W), relu, conv(W, N * D))

class Unit(nn.Module):
    def __init__(s, u, c, f, r):
        super().__init__()
        s.first_tfc = nn.Sequential(nn.BatchNorm2d(u), relu, conv(u, c, 3, 1))
        s.tdf_path = nn.Sequential(nn.BatchNorm2d(c), relu, nn.Linear(f, f // r, bias=False),
                                   nn.BatchNorm2d(c), relu, nn.Linear(f // r, f, bias=False))
        s.second_tfc = nn.Sequential(nn.BatchNorm2d(c), relu, conv(c, c, 3, 1))
        s.skip_conv = conv(u, c)

class Block(nn.Module):
    def __init__(s, i, c, n, f, r):
        super().__init__()
        s.units = nn.ModuleList([Unit(i if k == 0 else c, c, f, r) for k in range(n)])

class Scale(nn.Module):
    def __init__(s, i, o, up):
        super().__init__()
        last = nn.ConvTranspose2d(i, o, 2, 2, bias=False) if up else nn.Conv2d(i, o, 2, 2, bias=False)
        s.layers = nn.Sequential(nn.BatchNorm2d(i), relu, last)

class EncoderStage(nn.Module):
    def __init__(s, c, g, f):
        super().__init__()
        s.stage_block = Block(c, c, 1, f, 2)
        s.downsample = Scale(c, c + g, False)

class DecoderStage(nn.Module):
    def __init__(s, c, g, f):
        super().__init__()
        s.upsample = Scale(c + g, c, True)
        s.stage_block = Block(2 * c, c, 1, f, 2)

class TfcTdf(nn.Module):  # c0 4, step 2, two scales, 32 rows
    def __init__(s):
        super().__init__()
        s.entry_conv = conv(D, 4)
        s.encoder_stages = nn.ModuleList([EncoderStage(4, 2, 32), EncoderStage(6, 2, 16)])
        s.middle_block = Block(8, 8, 1, 8, 2)
        s.decoder_stages = nn.ModuleList([DecoderStage(6, 2, 16), DecoderStage(4, 2, 32)])
        s.output_head = output_head()

def cna(i, o, k, stride=1):
    return nn.Sequential(nn.Conv2d(i, o, k, stride, k // 2, bias=False), nn.BatchNorm2d(o), nn.ReLU())

class Step(nn.Module):
    def __init__(s, i, o):
        super().__init__()
        s.block = cna(i, o, 3)

class UnetDecoder(nn.Module):  # levels 4, 8, 16 channels; decoder width 4
    def __init__(s):
        super().__init__()
        s.context = cna(16, 4, 1)
        s.steps = nn.ModuleList([Step(4 + 8, 4), Step(4 + 4, 4)])

class Encoder(nn.Module):
    def __init__(s):
        super().__init__()
        s.stages = nn.ModuleList([cna(4, 4, 3)] + [nn.Sequential(*cna(w, 2 * w, 3, 2), cna(2 * w, 2 * w, 3)) for w in (4, 8)])

class Architecture(nn.Module):
    def __init__(s):
        super().__init__()
        s.encoder = Encoder()
        s.decoder = UnetDecoder()
        s.segmentation_head = nn.Conv2d(4, W, 1)

class SegmentationMask(nn.Module):
    def __init__(s):
        super().__init__()
        s.entry_conv = conv(D, W)
        s.decoder = Architecture()
        s.output_head = output_head()

class WindowAttention(nn.Module):
    def __init__(s, d, h):
        super().__init__()
        s.relative_position_bias_table = nn.Parameter(torch.zeros(49, h))
        s.qkv = nn.Linear(d, 3 * d)
        s.proj = nn.Linear(d, d)

class SwinBlock(nn.Module):
    def __init__(s, d, h):
        super().__init__()
        s.norm1 = nn.LayerNorm(d)
        s.attention = WindowAttention(d, h)
        s.norm2 = nn.LayerNorm(d)
        s.mlp = nn.Sequential(nn.Linear(d, 2 * d), nn.GELU(), nn.Linear(2 * d, d))

class PatchMerging(nn.Module):
    def __init__(s, d):
        super().__init__()
        s.norm = nn.LayerNorm(4 * d)
        s.reduction = nn.Linear(4 * d, 2 * d, bias=False)

class Stage(nn.Module):
    def __init__(s, d, h, merge):
        super().__init__()
        s.blocks = nn.ModuleList([SwinBlock(d, h), SwinBlock(d, h)])
        if merge:
            s.downsample = PatchMerging(d)

class PatchEmbedding(nn.Module):
    def __init__(s):
        super().__init__()
        s.projection = nn.Conv2d(W, 32, 2, 2)
        s.norm = nn.LayerNorm(32)

class Backbone(nn.Module):
    def __init__(s):
        super().__init__()
        s.patch_embed = PatchEmbedding()
        s.stages = nn.ModuleList([Stage(32, 2, True), Stage(64, 4, True), Stage(128, 8, False)])
        s.norms = nn.ModuleList([nn.LayerNorm(d) for d in (32, 64, 128)])

class UperHead(nn.Module):
    def __init__(s):
        super().__init__()
        s.psp_modules = nn.ModuleList([cna(128, 32, 1) for _ in range(4)])
        s.bottleneck = cna(128 + 4 * 32, 32, 3)
        s.lateral_convs = nn.ModuleList([cna(32, 32, 1), cna(64, 32, 1)])
        s.fpn_convs = nn.ModuleList([cna(32, 32, 3), cna(32, 32, 3)])
        s.fpn_bottleneck = cna(3 * 32, 32, 3)
        s.classifier = nn.Conv2d(32, W, 1)

class AuxiliaryHead(nn.Module):
    def __init__(s):
        super().__init__()
        s.convs = cna(64, 16, 3)
        s.classifier = nn.Conv2d(16, W, 1)

class UperNet(nn.Module):
    def __init__(s):
        super().__init__()
        s.backbone = Backbone()
        s.decode_head = UperHead()
        s.auxiliary_head = AuxiliaryHead()

class UperSwinMask(nn.Module):
    def __init__(s):
        super().__init__()
        s.entry_conv = conv(D, W)
        s.upernet_model = UperNet()
        s.output_head = output_head()

# Writes <type>.ckpt and the parameter names in order, <type>.txt, into the folder argv[1].
for kind, Layout in {'tfc_tdf': TfcTdf, 'segmentation_mask': SegmentationMask, 'uper_swin_mask': UperSwinMask}.items():
    layout = Layout()
    state = layout.state_dict()
    for k, (name, t) in enumerate(state.items()):
        if t.is_floating_point():
            t.copy_((torch.cos(torch.arange(t.numel(), dtype=t.dtype) * 0.37 + k) * 0.05
                     + (1.0 if name.endswith('running_var') else 0.0)).reshape(t.shape))
    torch.save(state, sys.argv[1] + '/' + kind + '.ckpt')
    with open(sys.argv[1] + '/' + kind + '.txt', 'w') as names:
        names.write('\n'.join(name for name, _ in layout.named_parameters()))
)PY";
}

// The sizes in layouts are literal numbers and have to follow tinyConfig by hand. For example, the
// head reads W + D = 4 + 8 = 12 channels and returns N * D = 16, and the linear layers of the
// tfc_tdf stages expect 32, then 16, then 8 rows, as each downsampling halves them. A change of
// one side alone shows up as a missing name or a wrong shape.
TEST(UnetCheckpoint, StateDictsOfTheDocumentedLayoutsLoad)
{
    // The files must exist before the loop reads them. Each tensor is filled with a cosine whose
    // phase is its position k in the state dict, so two tensors of equal shape still get different
    // values and a mix-up can be noticed. Values stay within 0.05 of zero, except running_var,
    // which is raised by 1 to lie between 0.95 and 1.05, because batch normalisation takes its
    // square root. Integer counters are left as they are.
    const auto dir = engine_test::writeLayoutCheckpoints("unet_checkpoints", layouts);
    // These names must equal the keys of the dictionary at the end of layouts, which become the
    // file names.
    for (const char* type : { "tfc_tdf", "segmentation_mask", "uper_swin_mask" })
    {
        auto network = build(type, tinyConfig(type));
        // A std::string is needed because two character pointers cannot be joined with +.
        const std::string kind = type;
        // The .ckpt holds parameters and buffers, while the .txt lists parameters alone, in the
        // order the modules register them. The auxiliary head belongs to both, although separating
        // audio does not depend on it.
        engine_test::expectCheckpointLoadsByName(*network, dir / (kind + ".ckpt"), dir / (kind + ".txt"), kind);
        // In evaluation mode batch normalisation uses the loaded running statistics; in training
        // mode it would use those of the random input and leave the loaded ones untested.
        network->eval();
        torch::NoGradGuard noGrad;
        // The weights are synthetic, so there is no meaningful output to expect. Finite values for
        // one stereo chunk show that the loaded shapes fit together from the transform to the
        // stems.
        EXPECT_TRUE(torch::isfinite(network->separate(torch::randn({ 1, 2, tinyChunk }))).all().item<bool>()) << type;
    }
}
