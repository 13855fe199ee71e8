/*
 * Writes a state dict from Python with an independently declared module tree, then loads it by
 * name into the network that build makes from the matching options. The data path is layout, a
 * script in a temporary folder, the Python run, a checkpoint plus a list of parameter names, and
 * last the C++ network. The Python classes and the options set in the test describe the same
 * structure twice, so a change to one side needs the same change on the other.
 */
#include "DemucsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/CheckpointFixture.h"
#include "common/PythonFixture.h"
#include "common/TestSandbox.h"

using namespace pexora;
using namespace pexora::demucs_test;

namespace
{
// The tiny hybrid network of DemucsTestSupport.h with normalisation from
// level 1, residual branches both ways, level 0 split into two bands, a
// bottleneck of 6 and two transformer layers, as a PyTorch module tree: the
// network's documented members and list positions, the layers' documented
// members.
const char* layout = R"PY(
import sys, torch, torch.nn as nn

class LayerScale(nn.Module):
    def __init__(s, c):
        super().__init__()
        s.scale = nn.Parameter(torch.zeros(c))

class Branch(nn.Module):
    def __init__(s, c, depth=2):
        super().__init__()
        h = max(1, int(c / 8))
        s.layers = nn.ModuleList([nn.Sequential(
            nn.Conv1d(c, h, 3, dilation=2 ** d, padding=2 ** d), nn.GroupNorm(1, h), nn.GELU(),
            nn.Conv1d(h, 2 * c, 1), nn.GroupNorm(1, 2 * c), nn.GLU(1), LayerScale(c)) for d in range(depth)])

def conv(i, o, k, freq):
    return nn.Conv2d(i, o, (k, 1), (4, 1)) if freq else nn.Conv1d(i, o, k, 4)

class Encoder(nn.Module):
    def __init__(s, i, o, k, freq, staged, one_d_kernel=None):
        super().__init__()
        s.conv = nn.Conv1d(i, o, one_d_kernel, 2) if one_d_kernel else conv(i, o, k, freq)
        if staged:
            s.norm1 = nn.GroupNorm(4, o)
        s.branch = Branch(o)
        s.rewrite = nn.Conv2d(o, 2 * o, 1) if freq else nn.Conv1d(o, 2 * o, 1)
        if staged:
            s.norm2 = nn.GroupNorm(4, 2 * o)

class Decoder(nn.Module):
    def __init__(s, i, o, k, freq, staged, last, context_freq=True, one_d_kernel=None):
        super().__init__()
        s.rewrite = (nn.Conv2d(i, 2 * i, (3 if context_freq else 1, 3)) if freq else nn.Conv1d(i, 2 * i, 3))
        if staged:
            s.norm1 = nn.GroupNorm(4, 2 * i)
        s.branch = Branch(i)
        if one_d_kernel:
            s.conv_tr = nn.ConvTranspose1d(i, o, one_d_kernel, 2)
        elif freq:
            s.conv_tr = nn.ConvTranspose2d(i, o, (k, 1), (4, 1))
        else:
            s.conv_tr = nn.ConvTranspose1d(i, o, k, 4)
        if staged and not last:
            s.norm2 = nn.GroupNorm(4, o)

class Bands(nn.Module):
    def __init__(s, make):
        super().__init__()
        s.layers = nn.ModuleList([make(), make()])

class Embedding(nn.Module):
    def __init__(s):
        super().__init__()
        s.embedding = nn.Embedding(8, 8)

class Layer(nn.Module):
    def __init__(s, d, cross):
        super().__init__()
        s.scale_1 = nn.Parameter(torch.zeros(d))
        s.scale_2 = nn.Parameter(torch.zeros(d))
        s.norm1 = nn.LayerNorm(d)
        if cross:
            s.norm_memory = nn.LayerNorm(d)
        s.query, s.key, s.value, s.out = (nn.Linear(d, d) for _ in range(4))
        s.norm2 = nn.LayerNorm(d)
        s.feed_forward = nn.Sequential(nn.Linear(d, 4 * d), nn.GELU(), nn.Linear(4 * d, d))

class Transformer(nn.Module):
    def __init__(s, d):
        super().__init__()
        s.spectral_norm_in = nn.LayerNorm(d)
        s.waveform_norm_in = nn.LayerNorm(d)
        s.spectral_layers = nn.ModuleList([Layer(d, False), Layer(d, True)])
        s.waveform_layers = nn.ModuleList([Layer(d, False), Layer(d, True)])
        s.spectral_norm_out = nn.LayerNorm(d)
        s.waveform_norm_out = nn.LayerNorm(d)

class Hybrid(nn.Module):
    def __init__(s):
        super().__init__()
        s.spectral_encoders = nn.ModuleList([
            Bands(lambda: Encoder(4, 8, 8, True, False)),
            Encoder(8, 8, 8, True, True),
            Encoder(8, 8, 0, False, True, one_d_kernel=4)])
        s.spectral_decoders = nn.ModuleList([
            Decoder(8, 8, 0, False, True, False, one_d_kernel=4),
            Decoder(8, 8, 8, True, True, False),
            Bands(lambda: Decoder(8, 8, 8, True, False, True, context_freq=False))])
        s.waveform_encoders = nn.ModuleList([Encoder(2, 8, 8, False, False), Encoder(8, 8, 8, False, True)])
        s.waveform_decoders = nn.ModuleList([Decoder(8, 8, 8, False, True, False), Decoder(8, 4, 8, False, False, True)])
        s.freq_embedding = Embedding()
        s.spectral_to_bottleneck = nn.Conv1d(8, 6, 1)
        s.bottleneck_to_spectral = nn.Conv1d(6, 8, 1)
        s.waveform_to_bottleneck = nn.Conv1d(8, 6, 1)
        s.bottleneck_to_waveform = nn.Conv1d(6, 8, 1)
        s.cross_transformer = Transformer(6)

net = Hybrid()
state = net.state_dict()
for k, (name, t) in enumerate(state.items()):
    t.copy_((torch.cos(torch.arange(t.numel(), dtype=t.dtype) * 0.37 + k) * 0.05).reshape(t.shape))
torch.save(state, sys.argv[1] + '/htdemucs.ckpt')
with open(sys.argv[1] + '/htdemucs.txt', 'w') as names:
    names.write('\n'.join(name for name, _ in net.named_parameters()))
)PY";
}

// The script fills element i of tensor k with 0.05 * cos(0.37 * i + k), so the first element is
// 0.05 in tensor 0 and about 0.027 in tensor 1, and tensors of equal shape hold different values.
// Its modules have no buffers, so the state dict and the list from named_parameters name the same
// tensors.
TEST(DemucsCheckpoint, AStateDictOfTheDocumentedLayoutLoads)
{
    const auto dir = testing_sandbox::makeTempFolder("demucs_checkpoint");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(dir / "layout.py") << layout;
    // argv[0] is only a placeholder; the script reads argv[1] as the folder for both of its output
    // files. The paths go through pyString because they are pasted into Python source as string
    // literals.
    engine_test::runPython("import runpy, sys\nsys.argv = ['layout', " + engine_test::pyString(dir)
                           + "]\nrunpy.run_path(" + engine_test::pyString(dir / "layout.py")
                           + ", run_name='__main__')\n");
    auto config = tinyConfig();
    // model shares its data with config, so the options set through it reach build.
    auto model = config["htdemucs"];
    // Levels 1 and 2 get norm1 and norm2, with 8 channels in 4 groups; level 0 has neither, which
    // is the False passed for staged inside Bands.
    model["staged_option_start_level"] = 1;
    // Encoders and decoders both carry a branch; its hidden width is int(8 / 8) = 1.
    model["branch_mode_bits"] = 3;
    // Together with the count of 1 below, this puts two parallel layers around level 0 only. That
    // is the first entry of spectral_encoders but the last of spectral_decoders, which run deepest
    // first.
    model["level_wrapper_setting"] = 2;
    model["wrapped_level_count"] = 1;
    // The four kernel-1 convolutions take each branch from 8 channels to 6 and back, and the
    // transformer is built 6 wide.
    model["bottleneck_width"] = 6;
    // The first layer of each branch is a self layer, the second a cross layer, which alone has
    // norm_memory.
    model["transformer_layer_count"] = 2;
    auto network = build(config);
    engine_test::expectCheckpointLoadsByName(*network, dir / "htdemucs.ckpt", dir / "htdemucs.txt", "htdemucs");
    network->eval();
    torch::NoGradGuard noGrad;
    // Matching names do not show that the weights work together, so the loaded network also has to
    // give finite output.
    EXPECT_TRUE(torch::isfinite(network->separate(torch::randn({ 1, 2, 100 }))).all().item<bool>());
}
