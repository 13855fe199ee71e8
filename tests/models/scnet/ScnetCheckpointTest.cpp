/*
 * Compares two PyTorch module layouts, held here as Python source, with the networks built in C++.
 * The script fills the state dict of each layout with fixed values and writes it as a checkpoint,
 * next to a text file of parameter names in order. The test then goes through the types one at a
 * time: it builds a network from a tiny configuration, hands it to the checkpoint check with both
 * files, and runs it once on random input. The type string ties the steps together, since it
 * selects the network and its configuration and also names the files.
 */
#include <gtest/gtest.h>

#include "common/CheckpointFixture.h"
#include "ScnetTestSupport.h"

using namespace pexora;
using namespace scnet_test;

namespace
{
// The tiny configurations' layouts as PyTorch modules, named after the
// networks' documented members: levels 4, 8, 16 channels, two stems.
const char* layouts = R"PY(
import sys, torch, torch.nn as nn
S = 2
W = [4, 8, 16]

class SelfGatedActivation(nn.Module):
    def forward(s, x):
        return x * torch.sigmoid(x)

class ResidualConvStack(nn.Module):
    def __init__(s, c, n, reduction=4, kernel_length=3):
        super().__init__()
        h, p = int(c / reduction), kernel_length // 2
        norm = lambda w: nn.GroupNorm(1, w)
        s.residual_layers = nn.ModuleList([nn.Sequential(
            norm(c), nn.Conv1d(c, 2 * h, kernel_length, padding=p), nn.GLU(dim=1),
            nn.Conv1d(h, h, kernel_length, padding=p, groups=h), norm(h), SelfGatedActivation(),
            nn.Conv1d(h, c, 1)) for _ in range(abs(n))])

BANDS = [(0.25, 1, 3), (0.375, 2, 2), (0.375, 4, 4)]

class BandDownsampler(nn.Module):
    def __init__(s, i, o):
        super().__init__()
        s.band_convs = nn.ModuleList([nn.Conv2d(i, o, (k, 1), (st, 1), 0) for _, st, k in BANDS])

class BandUpsampler(nn.Module):
    def __init__(s, i, o):
        super().__init__()
        s.band_deconvs = nn.ModuleList([nn.ConvTranspose2d(i, o, [k, 1], [st, 1]) for _, st, k in BANDS])

class BandEncoderBlock(nn.Module):
    def __init__(s, i, o, depths):
        super().__init__()
        s.downsampler = BandDownsampler(i, o)
        s.band_stacks = nn.ModuleList([ResidualConvStack(o, d) for d in depths])
        s.mix_conv = nn.Conv2d(o, o, 3, 1, 1)

class GatedSkipMerge(nn.Module):
    def __init__(s, c):
        super().__init__()
        s.merge_conv = nn.Conv2d(2 * c, 2 * c, 3, stride=1, padding=1)

class DualAxisRecurrentBlock(nn.Module):
    def __init__(s, w, e):
        super().__init__()
        s.lstm_layers = nn.ModuleList([nn.LSTM(w, w * e, num_layers=1, batch_first=True, bidirectional=True) for _ in range(2)])
        s.linear_layers = nn.ModuleList([nn.Linear(2 * w * e, w) for _ in range(2)])
        s.norm_layers = nn.ModuleList([nn.GroupNorm(1, w) for _ in range(2)])

class DualAxisRecurrentStack(nn.Module):
    def __init__(s, c, e, n):
        super().__init__()
        s.blocks = nn.ModuleList([DualAxisRecurrentBlock(c * 2 if i % 2 else c, e) for i in range(n)])

class Scnet(nn.Module):
    def __init__(s):
        super().__init__()
        n = len(W)
        s.encoder_blocks = nn.ModuleList([BandEncoderBlock(W[i], W[i + 1], [1, 1, 1]) for i in range(n - 1)])
        s.decoder_stages = nn.ModuleList()
        for i in range(n - 1):
            out = W[i] if i else W[0] * S
            s.decoder_stages.insert(0, nn.Sequential(GatedSkipMerge(W[i + 1]), BandUpsampler(W[i + 1], out)))
        s.separation_stack = DualAxisRecurrentStack(W[-1], 1, 2)

RATIOS, STRIDES, BLOCKS = [0.25, 0.75], [1, 4], [1, 1]

class FrequencyStrideConv(nn.Module):
    def __init__(s, i, o, stride):
        super().__init__()
        s.conv = nn.Conv2d(i, o, 1, (stride, 1))

class TimeConvResidualBlock(nn.Module):
    def __init__(s, c, h, ks=(3, 3, 1), bias=True):
        super().__init__()
        k0, k1, k2 = ks
        s.layers = nn.Sequential(
            nn.GroupNorm(1, c), nn.Conv1d(c, 2 * h, k0, 1, (k0 - 1) // 2, bias=bias), nn.GLU(dim=1),
            nn.Conv1d(h, h, k1, 1, (k1 - 1) // 2, groups=h, bias=bias), nn.GroupNorm(1, h), nn.SiLU(),
            nn.Conv1d(h, c, k2, 1, (k2 - 1) // 2, bias=bias))

class SubbandEncoderBranch(nn.Module):
    def __init__(s, i, o, stride, blocks):
        super().__init__()
        s.stride_conv = FrequencyStrideConv(i, o, stride)
        s.activation = nn.GELU()
        s.conv_blocks = nn.Sequential(*[TimeConvResidualBlock(o, o // 4) for _ in range(blocks)])

class SubbandSplitEncoderLayer(nn.Module):
    def __init__(s, i, o):
        super().__init__()
        s.branches = nn.ModuleList([SubbandEncoderBranch(i, o, st, b) for st, b in zip(STRIDES, BLOCKS)])
        s.mix_conv = nn.Conv2d(o, o, 1, 1)

class RecurrentProjectionBlock(nn.Module):
    def __init__(s, i, h):
        super().__init__()
        s.group_norm = nn.GroupNorm(num_groups=1, num_channels=i)
        s.recurrent = nn.LSTM(i, h, batch_first=True, bidirectional=True)
        s.projection = nn.Linear(2 * h, i)

class RealFftLayer(nn.Module):
    pass

class DualPathSequenceStack(nn.Module):
    def __init__(s, n, i, h):
        super().__init__()
        f = lambda k: 2 if k % 2 == 0 else 1
        s.dual_path_layers = nn.ModuleList([nn.ModuleList([
            RecurrentProjectionBlock(i * f(k), h * f(k)), RecurrentProjectionBlock(i * f(k), h * f(k)), RealFftLayer()])
            for k in range(1, n + 1)])

class SkipFusionLayer(nn.Module):
    def __init__(s, c):
        super().__init__()
        s.conv = nn.Conv2d(2 * c, 2 * c, (3, 1), (1, 1), (1, 0))
        s.activation = nn.GLU(dim=-1)

class BandUpsampleLayer(nn.Module):
    def __init__(s, i, o, stride, pad):
        super().__init__()
        s.conv = nn.ConvTranspose2d(i, o, 1, (stride, 1), output_padding=(pad, 0))

class BandUpsampleBlock(nn.Module):
    def __init__(s, i, o, stride):
        super().__init__()
        s.upsample = BandUpsampleLayer(i, o, stride, 0)

class SparseUpsampleDecoder(nn.Module):
    def __init__(s, i, o):
        super().__init__()
        s.fusion = SkipFusionLayer(i)
        s.band_blocks = nn.ModuleList([BandUpsampleBlock(i, o, st) for st in STRIDES])

class ScnetVariant(nn.Module):
    def __init__(s):
        super().__init__()
        L = len(W) - 1
        s.encoder_layers = nn.ModuleList([SubbandSplitEncoderLayer(W[i], W[i + 1]) for i in range(L)])
        s.dual_path = DualPathSequenceStack(2, W[-1], 8)
        s.decoder_layers = nn.ModuleList([SparseUpsampleDecoder(W[i + 1], W[i] if i else W[0] * S)
                                          for i in reversed(range(L))])

# Writes <type>.ckpt and the parameter names in order, <type>.txt, into the folder argv[1].
for kind, Layout in {'scnet': Scnet, 'scnet_variant': ScnetVariant}.items():
    layout = Layout()
    state = layout.state_dict()
    for k, (name, t) in enumerate(state.items()):
        t.copy_((torch.cos(torch.arange(t.numel(), dtype=t.dtype) * 0.37 + k) * 0.05).reshape(t.shape))
    torch.save(state, sys.argv[1] + '/' + kind + '.ckpt')
    with open(sys.argv[1] + '/' + kind + '.txt', 'w') as names:
        names.write('\n'.join(name for name, _ in layout.named_parameters()))
)PY";
}

// The widths in the script and those of the tiny configurations have to change together, because
// the tensor shapes follow from them. With W = [4, 8, 16] and S = 2, the first layout has encoder
// blocks 4 to 8 and 8 to 16. Its decoder stages are inserted at the front, so index 0 is the
// deepest: 16 to 8, then 8 to W[0] * S = 8. A stage appended in the other order would keep its
// shapes but get another index in its parameter names.
TEST(ScnetCheckpoint, StateDictsOfTheDocumentedLayoutsLoad)
{
    // One run of the script covers both types, so this stays outside the loop. Values depend on
    // the tensor's position k and the element's index: the first tensor starts 0.05, 0.0466, the
    // second starts at 0.05 * cos(1) = 0.027. Tensors of equal shape therefore still differ, and a
    // mix-up between them changes the values.
    const auto dir = engine_test::writeLayoutCheckpoints("scnet_checkpoints", layouts);
    // Each string here must also be a key of the dictionary at the end of the script, or there are
    // no files under that name.
    for (const char* type : { "scnet", "scnet_variant" })
    {
        // A fresh network for each type, so no weights carry over from the previous round.
        auto network = build(type, tinyConfig(type));
        // A std::string is needed for the file names below, as two C strings cannot be joined with
        // +.
        const std::string kind = type;
        // The .ckpt holds the whole state dict, the .txt only named parameters. The layouts use
        // convolutions, linear layers, LSTMs and group norms, which register no buffers, so both
        // files list the same names. A layer with buffers, such as a batch norm, would add
        // checkpoint entries that the list lacks.
        engine_test::expectCheckpointLoadsByName(*network, dir / (kind + ".ckpt"), dir / (kind + ".txt"), kind);
        // The forward pass comes after the checkpoint check and in evaluation mode, so that layers
        // which act differently in training take their inference form.
        network->eval();
        // Lives until the end of this round, so the next type is built and checked with gradients
        // on again.
        torch::NoGradGuard noGrad;
        // Matching names and shapes do not show that the layers fit together in a pass, so one is
        // run on a 1 x 2 x 480 input. Only finiteness is asked for: a single NaN or infinity in
        // the output makes all() false. The expectation does not stop the loop, and the type in
        // the message tells which network failed.
        EXPECT_TRUE(torch::isfinite(network->separate(torch::randn({ 1, 2, 480 }))).all().item<bool>()) << type;
    }
}
