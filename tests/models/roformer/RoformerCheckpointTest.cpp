/*
 * Checks that checkpoints written by PyTorch load into both RoFormer networks under the expected
 * keys and shapes, and that bad ones are refused with a useful message. Each test turns its C++
 * options into a Python `options` line, appends the layout script and runs it to get state dicts
 * plus a manifest of keys. The checkpoint then goes through `loadCheckpoint`, and the parameters
 * are compared with the fill pattern that the manifest describes. The layout script spells out the
 * names and shapes independently, so a change to the module structure has to be made there as
 * well.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "RoformerTestSupport.h"
#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"
#include "models/roformer/BsRoformerModel.h"
#include "models/roformer/MelBandRoformerModel.h"

using namespace pexora;
namespace fs = std::filesystem;

namespace
{
// The state-dict layout of both RoFormer networks, written from their
// documented member names and list positions (not from the C++ modules), so
// that a member registered under another name or position fails to load.
// Sizes follow the engine's choices: projections to and from the attention
// heads without bias, a feed-forward width of four times the token width.
const char* layoutScript = R"PY(
import collections, torch

def norm(p, width):
    return [(p + 'gain', [width])]

def linear(p, inputs, outputs, bias):
    return [(p + 'weight', [outputs, inputs])] + ([(p + 'bias', [outputs])] if bias else [])

def feed_forward(p, width):
    hidden = int(width * 4.0)
    return norm(p + 'net.0.', width) + linear(p + 'net.1.', width, hidden, True) + linear(p + 'net.4.', hidden, width, True)

def gated_attention(p, width, heads, head_width):
    inner = heads * head_width
    return (norm(p + 'norm.', width) + linear(p + 'qkv_projection.', width, 3 * inner, False)
            + linear(p + 'gate_projection.', width, heads, True) + linear(p + 'output_projection.0.', inner, width, False))

def linear_attention(p, width, heads, head_width):
    inner = heads * head_width
    return (norm(p + 'norm.', width) + linear(p + 'qkv_projection.0.', width, 3 * inner, False)
            + [(p + 'temperature', [heads, 1, 1])] + linear(p + 'output_projection.1.', inner, width, False))

def transformer_stack(p, o, depth, linear_kind, final_norm):
    entries = []
    attention = linear_attention if linear_kind else gated_attention
    for j in range(depth):
        entries += attention(p + 'layers.%d.0.' % j, o['width'], o['head_count'], o['head_width'])
        entries += feed_forward(p + 'layers.%d.1.' % j, o['width'])
    return entries + (norm(p + 'norm.', o['width']) if final_norm else [])

def mlp(p, inputs, hidden, outputs, linears):
    widths = [inputs] + [hidden] * (linears - 1) + [outputs]
    entries = []
    for n in range(linears):
        entries += linear(p + '%d.' % (2 * n), widths[n], widths[n + 1], True)
    return entries

def roformer_layout(o):
    mel = o['family'] == 'mel_band'
    entries = []
    for g in range(o['group_count']):
        stacks = []
        if o['linear_depth'] > 0:
            stacks.append((o['linear_depth'], True))
        stacks += [(o['time_depth'], False), (o['band_depth'], False)]
        for k, (depth, linear_kind) in enumerate(stacks):
            entries += transformer_stack('layers.%d.%d.' % (g, k), o, depth, linear_kind, mel)
    if not mel:
        entries += norm('output_norm.', o['width'])
    for b, size in enumerate(o['band_input_sizes']):
        entries += norm('band_split.band_projections.%d.0.' % b, size)
        entries += linear('band_split.band_projections.%d.1.' % b, size, o['width'], True)
    depth = o['mask_depth']
    linears = (1 if depth <= 0 else depth + 1) if mel else (1 if depth <= 1 else depth)
    for n in range(o['stem_count']):
        for b, size in enumerate(o['band_input_sizes']):
            entries += mlp('mask_estimators.%d.band_heads.%d.0.' % (n, b), o['width'],
                           o['width'] * o['mask_expansion'], 2 * size, linears)
    return entries

# Entry k holds arange * 0.001 + k; the manifest names k per key.
base = collections.OrderedDict()
with open(manifest, 'w') as listing:
    for k, (name, shape) in enumerate(roformer_layout(options)):
        count = 1
        for s in shape:
            count *= s
        base[name] = (torch.arange(count, dtype=torch.float32) * 0.001 + k).reshape(shape)
        listing.write('%s %d\n' % (name, k))

# Each fixture: the layout, edited, saved as a state dict.
for path, edit in fixtures:
    sd = collections.OrderedDict((name, value.clone()) for name, value in base.items())
    exec(edit)
    torch.save(sd, path)
)PY";

// Formats the values as a Python list literal. Python accepts the trailing comma, so {20, 24, 24}
// becomes "[20,24,24,]" and an empty vector becomes "[]".
std::string pythonList(const std::vector<int64_t>& values)
{
    std::string out = "[";
    for (auto v : values)
        out += std::to_string(v) + ",";
    return out + "]";
}

// Builds the one-line `options` assignment that the layout script reads. `family` must be exactly
// 'mel_band' to get the mel layout, which has a final norm in each stack and one more linear layer
// per mask head; other strings take the band-split branch.
std::string pythonOptions(const RoformerSharedOptions& o, const std::string& family, int64_t stems,
                          const std::vector<int64_t>& bandInputSizes)
{
    std::ostringstream s;
    s << "options = dict(family='" << family << "', width=" << o.width << ", group_count=" << o.group_count
      << ", linear_depth=" << o.linear_depth << ", time_depth=" << o.time_depth << ", band_depth=" << o.band_depth
      << ", head_count=" << o.head_count << ", head_width=" << o.head_width << ", mask_depth=" << o.mask_depth
      << ", mask_expansion=" << o.mask_expansion << ", stem_count=" << stems
      << ", band_input_sizes=" << pythonList(bandInputSizes) << ")\n";
    return s.str();
}

// One saved state dict and what the unedited layout put in it. An element i of the tensor with
// offset k holds i * 0.001 + k, so two tensors of equal shape that were swapped on loading still
// compare unequal.
struct Fixture
{
    fs::path file;
    // Describes the layout before the edit: keys that an edit adds, removes or replaces are not
    // reflected here.
    std::map<std::string, int> manifest; // key -> fill offset
};

// Writes the documented layout for `options` with PyTorch, once per
// (name, edit): `edit` is Python run on `sd` before it is saved as a state dict.
std::vector<Fixture> writeStateDicts(const std::string& options,
                                     const std::vector<std::pair<std::string, std::string>>& edits)
{
    const auto dir = testing_sandbox::makeTempFolder("roformer_checkpoints");
    // The first edit's name also names the shared script, manifest and log, so `edits` must not be
    // empty.
    const auto name = edits.front().first;
    const auto manifest = dir / (name + ".keys");
    const auto scriptFile = dir / (name + ".py");
    std::ostringstream fixtures;
    std::vector<Fixture> out;
    fixtures << "fixtures = [";
    // Fixtures keep the order of `edits`, which lets callers pair them by index. Each edit is
    // pasted into a triple-quoted Python string, so it may span lines and use single quotes, but
    // it must not contain three double quotes in a row or end in a double quote.
    for (const auto& [fixtureName, edit] : edits)
    {
        out.push_back({ dir / (fixtureName + ".ckpt"), {} });
        fixtures << "('" << out.back().file.string() << "', \"\"\"" << edit << "\"\"\"), ";
    }
    fixtures << "]\n";
    // The assignments come before the layout script because its top-level code reads `options`,
    // `fixtures` and `manifest` as it runs. The stream is a temporary, so the file is flushed and
    // closed at the end of this statement, before Python opens it.
    std::ofstream(scriptFile) << options << fixtures.str() << "manifest = '" << manifest.string() << "'\n"
                              << layoutScript;
    // -I runs Python isolated from PYTHON* variables and the user's site directory, so a
    // developer's environment does not change the result. Both output streams go to the log that
    // the failure message names.
    const auto command =
        "/usr/bin/python3.11 -I " + scriptFile.string() + " > " + (dir / (name + ".log")).string() + " 2>&1";
    // A failure here is recorded but does not stop the function, so the caller still receives its
    // fixtures, possibly with an empty manifest.
    EXPECT_EQ(std::system(command.c_str()), 0) << "fixture script failed: " << (dir / (name + ".log")).string();
    std::ifstream listing(manifest);
    std::string key;
    int k = 0;
    std::map<std::string, int> keys;
    // A manifest line is a key, a space and its offset. Keys contain no spaces, so plain
    // extraction splits them correctly.
    while (listing >> key >> k)
        keys[key] = k;
    for (auto& f : out)
        f.manifest = keys;
    return out;
}

// Shorthand for a single fixture; an empty `edit` saves the layout unchanged.
Fixture writeStateDict(const std::string& name, const std::string& options, const std::string& edit)
{
    return writeStateDicts(options, { { name, edit } }).front();
}

// Compares the parameters with the fill pattern. Equal counts together with a successful lookup of
// each manifest key mean that the two key sets are the same, so an extra parameter in the model is
// caught too.
void expectFilledFromTheFixture(torch::nn::Module& model, const Fixture& f)
{
    const auto parameters = model.named_parameters();
    // named_parameters() leaves out buffers, so tables that a model computes and keeps as buffers
    // do not disturb this count.
    EXPECT_EQ(parameters.size(), f.manifest.size());
    for (const auto& [key, k] : f.manifest)
    {
        const auto* p = parameters.find(key);
        // A fatal assertion needs a void function and leaves only this helper; the calling test
        // carries on.
        ASSERT_NE(p, nullptr) << key;
        // Repeats the script's float32 arithmetic step by step, which is why the comparison can be
        // exact. With k = 3, element 2 is 3.002 on both sides.
        const auto expected = (torch::arange(p->numel(), torch::kFloat32) * 0.001 + k).reshape(p->sizes());
        EXPECT_TRUE(torch::equal(*p, expected)) << key;
    }
}

BsRoformerOptions smallOptions()
{
    BsRoformerOptions o;
    roformer_test::shrinkForTests(o, 8, 4, 32);
    // Has to follow shrinkForTests, which sets group_count to 1. Two groups put the group index in
    // the keys to the test.
    o.group_count = 2;
    o.is_stereo = true;
    o.stem_count = 2;
    // A linear-attention stack takes position 0 in each group, which moves the time stack to
    // position 1 and the band stack to position 2.
    o.linear_depth = 1;
    // The widths add up to 17, the number of bins of a 32-point real transform (32 / 2 + 1).
    o.band_widths = { 5, 6, 6 };
    o.mask_depth = 2;
    o.mask_expansion = 1;
    return o;
}

std::string bsOptions(const BsRoformerOptions& o)
{
    std::vector<int64_t> sizes;
    // Each bin gives a real and an imaginary part per channel, so stereo widths 5, 6, 6 become 20,
    // 24, 24 input features.
    for (auto w : o.band_widths)
        sizes.push_back(2 * w * (o.is_stereo ? 2 : 1));
    return pythonOptions(o, "bs", o.stem_count, sizes);
}

MelBandRoformerOptions smallMelBandOptions()
{
    MelBandRoformerOptions o;
    roformer_test::shrinkForTests(o, 8, 4, 128);
    o.is_stereo = true;
    o.stem_count = 2;
    o.band_count = 6;
    o.sample_rate = 8000;
    o.linear_depth = 1;
    // Under the mel rule a depth of 2 means three linear layers per mask head, where the
    // band-split options above get two from the same depth.
    o.mask_depth = 2;
    o.mask_expansion = 2;
    return o;
}

// Copies a tensor out in row-major order, with booleans as 0 and 1. The local `c` owns the
// converted data while the vector is filled from its raw pointer.
std::vector<int64_t> longValues(const torch::Tensor& t)
{
    const auto c = t.to(torch::kCPU, torch::kLong).contiguous().flatten();
    return std::vector<int64_t>(c.data_ptr<int64_t>(), c.data_ptr<int64_t>() + c.numel());
}

// The band sizes are computed by the model rather than listed in the options, so a model must
// exist before its fixture can be written.
std::string melOptions(const MelBandRoformerOptions& o, const MelBandRoformerModel& model)
{
    std::vector<int64_t> sizes;
    for (auto n : longValues(model.bins_per_band))
        sizes.push_back(2 * n * (o.is_stereo ? 2 : 1));
    return pythonOptions(o, "mel_band", o.stem_count, sizes);
}
}

TEST(RoformerCheckpoint, StateDictWrittenByPyTorchLoadsIntoTheNetwork)
{
    const auto options = smallOptions();
    const auto fixture = writeStateDict("complete", bsOptions(options), "");
    BsRoformerModel model(options);
    loadCheckpoint(model, fixture.file.string());
    expectFilledFromTheFixture(model, fixture);
    model.eval();
    torch::NoGradGuard noGrad;
    // The output axes are batch, stem, channel and sample; the two stems and two channels both
    // come from smallOptions().
    EXPECT_EQ(model.forward(torch::randn({ 1, 2, 200 })).sizes(), (std::vector<int64_t> { 1, 2, 2, 200 }));
}

TEST(RoformerCheckpoint, MelBandStateDictWrittenByPyTorchLoadsIntoTheNetwork)
{
    const auto options = smallMelBandOptions();
    MelBandRoformerModel model(options);
    const auto fixture = writeStateDict("mel_complete", melOptions(options, model), "");
    loadCheckpoint(model, fixture.file.string());
    expectFilledFromTheFixture(model, fixture);
    model.eval();
    torch::NoGradGuard noGrad;
    EXPECT_EQ(model.forward(torch::randn({ 1, 2, 400 })).size(1), 2);
}

TEST(RoformerCheckpoint, MelBandTablesInTheCheckpointMustEqualTheComputedOnes)
{
    const auto options = smallMelBandOptions();
    MelBandRoformerModel model(options);
    // Python source that adds the four tables with the values this model computed. longValues()
    // flattens, so the membership table is reshaped to its original row count and turned back into
    // booleans.
    const auto tables = "sd['band_row_indices'] = torch.tensor(" + pythonList(longValues(model.band_row_indices))
                        + ")\nsd['band_membership'] = torch.tensor(" + pythonList(longValues(model.band_membership))
                        + ").bool().reshape(" + std::to_string(model.band_membership.size(0)) + ", -1)\n"
                        + "sd['bins_per_band'] = torch.tensor(" + pythonList(longValues(model.bins_per_band)) + ")\n"
                        + "sd['bands_per_bin'] = torch.tensor(" + pythonList(longValues(model.bands_per_bin)) + ")\n";
    // The edits all start from the correct tables, and each refused case then spoils one of them:
    // a changed value, a shortened table or a flipped flag. `refusal` is the table name that the
    // error has to mention.
    const struct
    {
        const char* name;
        std::string edit;
        const char* refusal; // null: loads
    } cases[] = {
        { "mel_tables", tables, nullptr },
        { "mel_shifted_rows", tables + "sd['band_row_indices'][3] += 1\n", "band_row_indices" },
        { "mel_other_counts", tables + "sd['bins_per_band'] = sd['bins_per_band'][:-1]\n", "bins_per_band" },
        { "mel_membership", tables + "sd['band_membership'][0, -1] = True\n", "band_membership" },
    };
    std::vector<std::pair<std::string, std::string>> edits;
    for (const auto& c : cases)
        edits.emplace_back(c.name, c.edit);
    // One Python run writes all the fixtures, each from its own clone of the base layout, so one
    // edit cannot leak into the next.
    const auto fixtures = writeStateDicts(melOptions(options, model), edits);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        const auto& fixture = fixtures[i];
        // A new model per case keeps weights from an earlier load out of the comparison.
        MelBandRoformerModel loaded(options);
        if (c.refusal == nullptr)
        {
            EXPECT_NO_THROW(loadCheckpoint(loaded, fixture.file.string())) << c.name;
            // The tables are in the checkpoint but not in the manifest, so this also shows that
            // they are not counted as parameters.
            expectFilledFromTheFixture(loaded, fixture);
            EXPECT_TRUE(torch::equal(loaded.band_row_indices, model.band_row_indices));
            continue;
        }
        // The exception is caught by hand because its text matters: it has to name the table and
        // say why it was refused.
        try
        {
            loadCheckpoint(loaded, fixture.file.string());
            ADD_FAILURE() << c.name << ": loaded";
        }
        catch (const std::exception& e)
        {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.refusal), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find("differ from the values computed from the configuration"), std::string::npos)
                << c.name << ": " << message;
        }
    }
}

TEST(RoformerCheckpoint, MissingAndMisShapedKeysAreReported)
{
    const auto options = smallOptions();
    // Three defects in one file: a missing key, a 3 x 3 weight where the layout has 8 x 20, and a
    // band table that the band-split layout does not contain.
    const auto fixture =
        writeStateDict("broken", bsOptions(options),
                       "del sd['output_norm.gain']\nsd['band_split.band_projections.0.1.weight'] = torch.zeros(3, 3)\n"
                       "sd['band_row_indices'] = torch.zeros(4, dtype=torch.long)");
    BsRoformerModel model(options);
    try
    {
        loadCheckpoint(model, fixture.file.string());
        FAIL() << "broken checkpoint loaded";
    }
    catch (const std::exception& e)
    {
        const std::string message = e.what();
        // All three names must appear in the one message, so a loader that stopped at the first
        // problem would fail here.
        EXPECT_NE(message.find("output_norm.gain"), std::string::npos) << message;
        EXPECT_NE(message.find("band_split.band_projections.0.1.weight"), std::string::npos) << message;
        EXPECT_NE(message.find("band_row_indices"), std::string::npos) << message;
    }
}
