#include <gtest/gtest.h>
#include <torch/torch.h>

#include <filesystem>
#include <fstream>

#include "common/BoundedChild.h"
#include "common/ChildReply.h"
#include "common/PythonFixture.h"
#include "common/TestSandbox.h"
#include "common/TinyCheckpointNet.h"
#include "models/common/CheckpointLoader.h"

using engine_test::pyString;
using engine_test::runPython;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
constexpr long long addressSpaceCap = 1LL << 30;

// Writes archives by hand: the pickle and the records exactly as a hostile
// file would have them, sizes and compression included.
const char* const archiveWriter = R"(
import collections, pickle, struct, sys, zlib, torch

def zip_write(path, records):
    out, central = bytearray(), bytearray()
    for name, payload, method, size, crc in records:
        n = name.encode()
        at = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0, crc, len(payload), size, len(n), 0)
        out += n + payload
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0, crc, len(payload), size,
                               len(n), 0, 0, 0, 0, 0, at) + n
    start = len(out)
    out += central
    out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(records), len(records), len(central), start, 0)
    open(path, 'wb').write(out)

def stored(name, data):
    return ('archive/' + name, data, 0, len(data), zlib.crc32(data))

def zeros_bomb(name, size):
    # After a full flush each block compresses alone: one megabyte of zeros
    # compressed once stands for every megabyte of the record.
    block = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    payload = first + again * (size // len(block) - 1) + c.flush()
    crc = 0
    for _ in range(size // len(block)):
        crc = zlib.crc32(block, crc)
    return ('archive/' + name, payload, 8, size, crc)

class Storage:
    def __init__(self, key, numel, kind='FloatStorage'):
        self.key, self.numel, self.kind = key, numel, kind

class Declared:
    def __init__(self, storage, offset, size, stride):
        self.args = (storage, offset, tuple(size), tuple(stride), False, collections.OrderedDict())
    def __reduce__(self):
        return (torch._utils._rebuild_tensor_v2, self.args)

class Writer(pickle.Pickler):
    def persistent_id(self, obj):
        if isinstance(obj, Storage):
            return ('storage', getattr(torch, obj.kind), obj.key, 'cpu', obj.numel)
        return None

def declared_pickle(entries):
    import io
    buffer = io.BytesIO()
    Writer(buffer, protocol=2).dump(collections.OrderedDict(entries))
    return buffer.getvalue()

def floats(values):
    return struct.pack('<%df' % len(values), *values)

def good_entries():
    # The network's own tensors, each on a storage of its own.
    shapes = [('encoder.weight', [2, 3]), ('encoder.bias', [2]), ('layers.0.weight', [2, 2]), ('layers.0.bias', [2]),
              ('layers.1.weight', [2, 2]), ('layers.1.bias', [2]), ('scale', [4])]
    entries, records = [], []
    for k, (name, shape) in enumerate(shapes):
        n = 1
        for s in shape:
            n *= s
        stride = [shape[1], 1] if len(shape) == 2 else [1]
        entries.append((name, Declared(Storage(str(k), n), 0, shape, stride)))
        records.append(stored('data/%d' % k, floats([0.5] * n)))
    return entries, records

def write(path, entries, records, pickle_record=None):
    data = pickle_record or stored('data.pkl', declared_pickle(entries))
    zip_write(path, [data] + records + [stored('version', b'3\n')])

def replace(entries, records, name, declared, record=None):
    k = [n for n, _ in entries].index(name)
    entries[k] = (name, declared)
    if record is not None:
        records[k] = record
)";

struct HostileCheckpoint
{
    const char* name;
    const char* script;   // python writing `path`, with the writer above
    const char* mentions; // nullptr: loads
};

const HostileCheckpoint hostileCheckpoints[] = {
    { "nested_tuples_1e3", "write(path, [], [], stored('data.pkl', b'\\x80\\x02' + b')' + b'\\x85' * 1000 + b'.'))",
      "nest deeper" },
    { "nested_tuples_1e4", "write(path, [], [], stored('data.pkl', b'\\x80\\x02' + b')' + b'\\x85' * 10000 + b'.'))",
      "nest deeper" },
    { "nested_tuples_1e5", "write(path, [], [], stored('data.pkl', b'\\x80\\x02' + b')' + b'\\x85' * 100000 + b'.'))",
      "nest deeper" },
    { "nested_tuples_3e5_in_dict",
      "write(path, [], [], stored('data.pkl', b'\\x80\\x02}X\\x01\\x00\\x00\\x00x' + b')' + b'\\x85' * 300000"
      " + b's.'))",
      "nest deeper" },
    { "nested_lists_1e6",
      "write(path, [], [], stored('data.pkl', b'\\x80\\x02' + b'(' * 1000000 + b'l' * 1000000"
      " + b'.'))",
      "nest deeper" },
    // Lists appended into each other through the memo: every append sees a
    // child one level deep, so only the teardown meets the whole depth.
    { "memo_chain_1e6",
      "write(path, [], [], stored('data.pkl', b'\\x80\\x02}X\\x01\\x00\\x00\\x00x]2' + b']q\\x00a0h\\x00' * 1000000"
      " + b'0s.'))",
      "is not a tensor" },
    { "stride_0_with_2_28_elements",
      "e, r = good_entries()\nreplace(e, r, 'scale', Declared(Storage('6', 1), 0, [1 << 28], [0]),"
      " stored('data/6', floats([1.0])))\nwrite(path, e, r)",
      "mis-shaped keys: scale (checkpoint [268435456], model [4])" },
    { "stride_0_same_shape",
      "e, r = good_entries()\nreplace(e, r, 'scale', Declared(Storage('6', 1), 0, [4], [0]),"
      " stored('data/6', floats([1.0])))\nwrite(path, e, r)",
      "scale overlaps itself" },
    { "interleaved_strides",
      "e, r = good_entries()\nreplace(e, r, 'encoder.weight', Declared(Storage('0', 6), 0, [2, 3], [1, 1]))\n"
      "write(path, e, r)",
      "encoder.weight overlaps itself" },
    { "past_its_storage",
      "e, r = good_entries()\nreplace(e, r, 'scale', Declared(Storage('6', 4), 2, [4], [1]))\nwrite(path, e, r)",
      "runs past its storage" },
    { "deflate_bomb_declared_as_the_tensor",
      "e, r = good_entries()\nreplace(e, r, 'scale', Declared(Storage('6', 1 << 28), 0, [1 << 28], [1]),"
      " zeros_bomb('data/6', 1 << 30))\nwrite(path, e, r)",
      "mis-shaped keys: scale" },
    { "deflate_bomb_behind_a_small_declaration",
      "e, r = good_entries()\nreplace(e, r, 'scale', Declared(Storage('6', 4), 0, [4], [1]),"
      " zeros_bomb('data/6', 1 << 30))\nwrite(path, e, r)",
      "holds 1073741824 bytes, 16 declared" },
    { "storage_larger_than_the_network",
      "e, r = good_entries()\nreplace(e, r, 'scale', Declared(Storage('6', 1 << 28), 0, [4], [1]),"
      " zeros_bomb('data/6', 1 << 30))\nwrite(path, e, r)",
      "more than the" },
    { "deflate_bomb_pickle", "write(path, [], [], zeros_bomb('data.pkl', 1 << 30))", "data.pkl declares" },
    { "global_is_never_called",
      "write(path, [], [], stored('data.pkl', b'\\x80\\x02}X\\x05\\x00\\x00\\x00scalecos\\nsystem\\nX'"
      " + struct.pack('<I', len(marker_command)) + marker_command + b'\\x85Rs.'))",
      "'scale' is not a tensor" },
    { "inst_opcode", "write(path, [], [], stored('data.pkl', b'\\x80\\x02(ios\\nsystem\\n.'))", "opcode 0x69" },
    { "ext1_opcode", "write(path, [], [], stored('data.pkl', b'\\x80\\x02\\x82\\x01.'))", "opcode 0x82" },
    { "record_sizes_disagree",
      "e, r = good_entries()\nr[6] = ('archive/data/6', floats([0.5] * 4), 0, 1 << 20, 0)\nwrite(path, e, r)",
      "declares two sizes" },
    { "well_formed", "e, r = good_entries()\nwrite(path, e, r)", nullptr },
};

// Each file is refused with a plain message, in a child whose address space
// may grow by 1 GB: reading a declaration's data before checking it, or
// freeing a deep value tree by recursion, ends there in a failure or a crash.
// One process runs the whole table: each case forks from it, and one Python
// run writes every file.
TEST(HostileCheckpointFile, IsRefusedBeforeItCostsMemory)
{
    const auto dir = testing_sandbox::makeTempFolder("hostile");
    auto fileOf = [&](const HostileCheckpoint& c) { return dir / (std::string(c.name) + ".ckpt"); };
    const auto marker = dir / "executed";
    std::string writer =
        std::string(archiveWriter) + "marker_command = ('touch ' + " + pyString(marker) + ").encode()\n";
    for (const auto& c : hostileCheckpoints)
    {
        std::string body = "    ";
        for (const char* p = c.script; *p != 0; ++p)
            body += *p == '\n' ? std::string("\n    ") : std::string(1, *p);
        writer += "def " + std::string(c.name) + "(path):\n" + body + "\n" + c.name + "(" + pyString(fileOf(c)) + ")\n";
    }
    runPython(writer);
    for (const auto& c : hostileCheckpoints)
    {
        SCOPED_TRACE(c.name);
        const auto path = fileOf(c);
        const auto outcome = engine_test::runInBoundedChild(
            [&]() -> std::string {
                engine_test::TinyCheckpointNet net;
                try
                {
                    pexora::loadCheckpoint(net, path.string());
                    return torch::equal(net.scale, torch::full({ 4 }, 0.5)) ? "loaded" : "loaded other values";
                }
                catch (const std::exception& e)
                {
                    return std::string("refused: ") + e.what();
                }
            },
            addressSpaceCap, 20s);
        std::printf("%s: %.3f s\n", c.name, outcome.seconds);
        engine_test::expectAcceptedOrRefused(outcome, c.name, "loaded", c.mentions, 600);
    }
    EXPECT_FALSE(fs::exists(marker)) << "a checkpoint ran a command";
}

// Many buffers, so that every kind of mismatch has more than a few names.
struct WideNet : torch::nn::Module
{
    WideNet()
    {
        for (int i = 0; i < 12; ++i)
            register_buffer("b" + std::to_string(i), torch::zeros({ 2 }));
        for (int i = 0; i < 7; ++i)
            register_buffer("c" + std::to_string(i), torch::zeros({ 1 }));
    }
};

TEST(CheckpointGuard, MismatchReportsCountAndNameAtMostFiveOfEachKind)
{
    const auto path = testing_sandbox::makeTempFolder("ckpt") / "wide.ckpt";
    runPython("import torch\nd = {'b%d' % i: torch.zeros(3) for i in range(12)}\n"
              "d.update({'u%d' % i: torch.zeros(1) for i in range(8)})\ntorch.save(d, "
              + pyString(path) + ")\n");
    WideNet net;
    try
    {
        pexora::loadCheckpoint(net, path.string());
        FAIL() << "a checkpoint that does not fit must be refused";
    }
    catch (const std::runtime_error& e)
    {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("7 missing keys: c0, c1, c2, c3, c4 and 2 more"), std::string::npos) << msg;
        EXPECT_NE(msg.find("8 unexpected keys: u0, u1, u2, u3, u4 and 3 more"), std::string::npos) << msg;
        EXPECT_NE(msg.find("12 mis-shaped keys: b0 (checkpoint [3], model [2])"), std::string::npos) << msg;
        EXPECT_NE(msg.find("and 7 more"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("b5"), std::string::npos) << msg;
        EXPECT_LT(msg.size(), 400u) << msg;
    }
}

TEST(CheckpointGuard, HalfPrecisionAndTiedWeightsLoad)
{
    const auto dir = testing_sandbox::makeTempFolder("ckpt");
    runPython("import torch\n"
              "class GuardNet(torch.nn.Module):\n"
              "    def __init__(self):\n"
              "        super().__init__()\n"
              "        self.encoder = torch.nn.Linear(3, 2)\n"
              "        self.layers = torch.nn.ModuleList([torch.nn.Linear(2, 2), torch.nn.Linear(2, 2)])\n"
              "        self.register_buffer('scale', torch.zeros(4))\n"
              "net = GuardNet()\n"
              "with torch.no_grad():\n"
              "    for k, t in enumerate(net.state_dict().values()):\n"
              "        t.copy_(torch.arange(t.numel()).reshape(t.shape) * 0.25 + k)\n"
              "    net.layers[1].weight = net.layers[0].weight\n"
              "sd = net.state_dict()\n"
              "torch.save({k: v.half() for k, v in sd.items()}, "
              + pyString(dir / "half.ckpt") + ")\ntorch.save({k: v.bfloat16() for k, v in sd.items()}, "
              + pyString(dir / "bfloat16.ckpt") + ")\ntorch.save(sd, " + pyString(dir / "tied.ckpt")
              + ")\n"
                "assert sd['layers.0.weight'].data_ptr() == sd['layers.1.weight'].data_ptr()\n");
    for (const char* name : { "half.ckpt", "bfloat16.ckpt", "tied.ckpt" })
    {
        engine_test::TinyCheckpointNet net;
        pexora::loadCheckpoint(net, (dir / name).string());
        EXPECT_EQ(net.encoder->weight.scalar_type(), torch::kFloat) << name;
        EXPECT_TRUE(torch::equal(net.scale, torch::arange(4, torch::kFloat) * 0.25)) << name;
        EXPECT_TRUE(torch::equal(net.encoder->weight, torch::arange(6, torch::kFloat).reshape({ 2, 3 }) * 0.25 + 1))
            << name;
        const auto& first = net.layers[0]->as<torch::nn::Linear>()->weight;
        const auto& second = net.layers[1]->as<torch::nn::Linear>()->weight;
        EXPECT_TRUE(torch::equal(first, second)) << name << ": tied weights hold the same values";
    }
}
}
