/*
 * Saves checkpoints from Python in many layouts and checks that the C++ loader either fills a
 * module with the right values or refuses the file with an error that says why. A Python prelude
 * builds a small network with predictable contents, a statement chosen by the test writes it to a
 * sandbox folder, and the C++ side loads that path. The expected values are recomputed here from
 * the same formula rather than read from the file, so the script's fill rule, shapes and key order
 * must change together with the expectations.
 */
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <fstream>

#include "common/PythonFixture.h"
#include "common/TestSandbox.h"
#include "common/TinyCheckpointNet.h"
#include "models/common/CheckpointLoader.h"

using engine_test::pyString;
using engine_test::runPython;

namespace
{
// Every fixture fills key number k with arange(numel) * 0.25 + k.
const char* const fixtureModule = R"(
import argparse, collections, torch
class TinyNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.encoder = torch.nn.Linear(3, 2)
        self.layers = torch.nn.ModuleList([torch.nn.Linear(2, 2), torch.nn.Linear(2, 2)])
        self.register_buffer("scale", torch.zeros(4))
net = TinyNet()
with torch.no_grad():
    for k, (name, t) in enumerate(net.state_dict().items()):
        t.copy_(torch.arange(t.numel(), dtype=torch.float32).reshape(t.shape) * 0.25 + k)
sd = net.state_dict()
)";

// Key 1 with shape {2, 3} gives 1.0, 1.25, 1.5 in its first row and 1.75, 2.0, 2.25 in its second.
// Quarter steps are exact in float32, which lets callers compare without a tolerance.
torch::Tensor expectedValue(int key, c10::IntArrayRef shape)
{
    int64_t n = 1;
    for (auto s : shape)
        n *= s;
    return torch::arange(n, torch::kFloat32).reshape(shape) * 0.25 + key;
}

// Looks tensors up by name and numbers them by their place in the Python state dict. Tensors of
// equal shape still differ, since layers.0.weight starts at 3 and layers.1.weight at 5, so a swap
// of the two is noticed.
void expectFixtureValues(engine_test::TinyCheckpointNet& net)
{
    int key = 0;
    // State-dict order of the PyTorch module: parameters then buffers, by module.
    const std::vector<std::pair<std::string, torch::Tensor>> order = {
        { "encoder.weight", net.encoder->weight },
        { "encoder.bias", net.encoder->bias },
        { "layers.0.weight", net.layers[0]->as<torch::nn::Linear>()->weight },
        { "layers.0.bias", net.layers[0]->as<torch::nn::Linear>()->bias },
        { "layers.1.weight", net.layers[1]->as<torch::nn::Linear>()->weight },
        { "layers.1.bias", net.layers[1]->as<torch::nn::Linear>()->bias },
        { "scale", net.scale },
    };
    // The buffer comes first in PyTorch's state dict: own tensors, then children.
    const std::vector<std::string> pyOrder = { "scale",         "encoder.weight",  "encoder.bias", "layers.0.weight",
                                               "layers.0.bias", "layers.1.weight", "layers.1.bias" };
    for (const auto& name : pyOrder)
    {
        auto found = std::find_if(order.begin(), order.end(), [&](const auto& p) { return p.first == name; });
        // Guards the dereference below; a fatal assertion leaves this helper only, not the test
        // that called it.
        ASSERT_NE(found, order.end());
        // The expected tensor is float32 and torch::equal does not accept another element type, so
        // values saved as double must arrive converted.
        EXPECT_TRUE(torch::equal(found->second, expectedValue(key, found->second.sizes()))) << name;
        ++key;
    }
}

// One way of saving the fixture network. The name becomes part of the test's name, so it may hold
// only letters, digits and underscores; the statement is Python that runs after sd, net and path
// exist and must write to path.
struct SavedForm
{
    const char* name;
    const char* saveStatement;
};

class CheckpointForms : public ::testing::TestWithParam<SavedForm>
{
};

TEST_P(CheckpointForms, LoadsIntoEquallyNamedModule)
{
    const auto path = testing_sandbox::makeTempFolder("ckpt") / "model.ckpt";
    // The path has to be assigned between the prelude and the save statement, because the
    // statement refers to it by name.
    runPython(std::string(fixtureModule) + "path = " + pyString(path) + "\n" + GetParam().saveStatement + "\n");
    engine_test::TinyCheckpointNet net;
    pexora::loadCheckpoint(net, path.string());
    expectFixtureValues(net);
}

// The forms differ in what surrounds the tensors or in how their storage is laid out, while the
// values stay the same. In ViewsOfOneStorage all tensors lie in one buffer of 24 floats, with
// scale at offset 0, encoder.weight at 4 and encoder.bias at 10, so offsets must be honoured. In
// TransposedView encoder.weight keeps shape {2, 3} but has strides {1, 2}; reading its storage in
// plain order would give 1.0, 1.75, 1.25 instead of 1.0, 1.25, 1.5.
INSTANTIATE_TEST_SUITE_P(
    TorchSave, CheckpointForms,
    ::testing::Values(
        SavedForm { "OrderedDictStateDict", "torch.save(sd, path)" },
        SavedForm { "PlainDict", "torch.save(dict(sd), path)" },
        SavedForm { "WrappedWithExtras",
                    "torch.save({'epoch': 3, 'hparams': argparse.Namespace(lr=0.1, name='x'), 'state_dict': sd,"
                    " 'optimizer': torch.optim.Adam(net.parameters()).state_dict(), 'loss': 1.5}, path)" },
        SavedForm { "KeptParameters", "torch.save(net.state_dict(keep_vars=True), path)" },
        SavedForm { "DoublePrecision", "torch.save({k: v.double() for k, v in sd.items()}, path)" },
        SavedForm { "ViewsOfOneStorage", "big = torch.cat([v.flatten() for v in sd.values()])\n"
                                         "views, at = {}, 0\n"
                                         "for k, v in sd.items():\n"
                                         "    views[k] = big[at:at + v.numel()].view(v.shape); at += v.numel()\n"
                                         "torch.save(views, path)" },
        SavedForm { "TransposedView", "d = dict(sd)\nd['encoder.weight'] = d['encoder.weight'].t().contiguous().t()\n"
                                      "torch.save(d, path)" }),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CheckpointLoader, ReadsElementTypesExactly)
{
    const auto path = testing_sandbox::makeTempFolder("ckpt") / "types.ckpt";
    // The value -(2**40) does not fit in 32 bits, and the tensor of shape {0, 3} has no elements,
    // so its shape can come only from the metadata.
    runPython("import torch\ntorch.save({'h': torch.tensor([0.5, -2.0], dtype=torch.float16),"
              " 'l': torch.tensor([-(2**40), 7]), 'b': torch.tensor([True, False]),"
              " 'u': torch.tensor([255], dtype=torch.uint8), 'e': torch.zeros(0, 3)}, "
              + pyString(path) + ")\n");
    auto tensors = pexora::readCheckpoint(path.string());
    ASSERT_EQ(tensors.size(), 5u);
    EXPECT_EQ(tensors.at("h").scalar_type(), torch::kHalf);
    // Converted to float only for the comparison; both values are exact in half precision.
    EXPECT_TRUE(torch::equal(tensors.at("h").to(torch::kFloat), torch::tensor({ 0.5f, -2.0f })));
    EXPECT_EQ(tensors.at("l")[0].item<int64_t>(), -(int64_t(1) << 40));
    EXPECT_EQ(tensors.at("b").scalar_type(), torch::kBool);
    EXPECT_TRUE(tensors.at("b")[0].item<bool>());
    EXPECT_EQ(tensors.at("u")[0].item<uint8_t>(), 255);
    EXPECT_EQ(tensors.at("e").sizes(), (std::vector<int64_t> { 0, 3 }));
}

// Breaks one key in each way at once, so the loader has to collect all three kinds of mismatch
// before it throws instead of stopping at the first.
TEST(CheckpointLoader, NamesMissingUnexpectedAndMisshapedKeys)
{
    const auto path = testing_sandbox::makeTempFolder("ckpt") / "bad.ckpt";
    runPython(std::string(fixtureModule)
              + "del sd['layers.1.bias']\nsd['decoder.weight'] = torch.zeros(1)\nsd['scale'] = torch.zeros(5)\n"
                "torch.save(sd, "
              + pyString(path) + ")\n");
    engine_test::TinyCheckpointNet net;
    // The clone is needed because a plain copy of the tensor handle would share the module's
    // storage and change along with it.
    const auto before = net.encoder->weight.clone();
    try
    {
        pexora::loadCheckpoint(net, path.string());
        FAIL() << "a checkpoint that does not fit must be refused";
    }
    catch (const std::runtime_error& e)
    {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("missing keys: layers.1.bias"), std::string::npos) << msg;
        EXPECT_NE(msg.find("unexpected keys: decoder.weight"), std::string::npos) << msg;
        EXPECT_NE(msg.find("mis-shaped keys: scale"), std::string::npos) << msg;
    }
    // encoder.weight itself fits the checkpoint, so a loader that copied key by key while still
    // checking could already have overwritten it.
    EXPECT_TRUE(torch::equal(net.encoder->weight, before)) << "nothing may be copied from a refused checkpoint";
}

TEST(CheckpointLoader, NonPersistentBuffersNeedNoEntry)
{
    engine_test::TinyCheckpointNet net;
    pexora::CheckpointTensors weights;
    // named_parameters leaves out buffers, so the map lacks scale and nothing else. The same map
    // is refused first and accepted once scale is listed as allowed to be absent.
    for (const auto& p : net.named_parameters())
        weights[p.key()] = torch::ones_like(p.value());
    EXPECT_THROW(pexora::loadStateDict(net, weights), std::runtime_error);
    pexora::loadStateDict(net, weights, { "scale" });
    EXPECT_TRUE(torch::equal(net.encoder->weight, torch::ones({ 2, 3 })));
}

TEST(CheckpointLoader, RefusesFilesThatAreNotZipCheckpoints)
{
    const auto dir = testing_sandbox::makeTempFolder("ckpt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir / "text.ckpt") << "not a checkpoint";
    runPython("import torch\ntorch.save({'w': torch.ones(2)}, " + pyString(dir / "legacy.ckpt")
              + ", _use_new_zipfile_serialization=False)\ntorch.save([torch.ones(2)], " + pyString(dir / "list.ckpt")
              + ")\n");
    // The legacy file holds a proper dict in the older container, list.ckpt has the zip container
    // but a list at the top, and absent.ckpt is never written.
    for (const char* name : { "text.ckpt", "legacy.ckpt", "list.ckpt", "absent.ckpt" })
    {
        try
        {
            pexora::readCheckpoint((dir / name).string());
            // Records the failure without leaving the loop, so the remaining names are still
            // tried.
            ADD_FAILURE() << name << " was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}
}
