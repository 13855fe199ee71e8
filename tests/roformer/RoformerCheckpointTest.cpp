/*
 * Checks loadCheckpoint against state dicts saved by PyTorch itself. writeStateDict turns a
 * model's parameter list into a Python script, runs it and returns the path of the saved file. One
 * test loads a complete dict into a second model and compares the values; the other damages the
 * dict through the edit text and looks for the affected keys in the exception's message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RoformerTestSupport.h"
#include "models/common/CheckpointLoader.h"
#include "models/roformer/BsRoformerModel.h"

using namespace pexora;
namespace fs = std::filesystem;

namespace
{
BsRoformerOptions smallOptions()
{
    BsRoformerOptions o;
    roformer_test::shrinkForTests(o, 8, 4, 32);
    o.group_count = 2;
    o.is_stereo = true;
    o.stem_count = 2;
    o.linear_depth = 1;
    o.band_widths = { 5, 6, 6 };
    o.mask_depth = 2;
    o.mask_expansion = 1;
    return o;
}

// Writes, with PyTorch, a state dict holding every parameter of `model` under
// its name, key k filled with arange * 0.01 + k; `edit` is Python run on `sd`
// before saving.
fs::path writeStateDict(torch::nn::Module& model, const std::string& name, const std::string& edit)
{
    const auto dir = fs::temp_directory_path() / "roformer_checkpoints";
    fs::create_directories(dir);
    const auto file = dir / (name + ".ckpt");
    std::ostringstream script;
    script << "import collections, torch\nsd = collections.OrderedDict()\n";
    // k follows the order of named_parameters, and the loading test counts the same way. Element 2
    // of parameter 4 holds 2 * 0.01 + 4 = 4.02, so tensors loaded under each other's names would
    // differ.
    int k = 0;
    for (auto& p : model.named_parameters())
    {
        script << "sd['" << p.key() << "'] = (torch.arange(" << p.value().numel() << ", dtype=torch.float32) * 0.01 + "
               << k++ << ").reshape([";
        // Leaves a trailing comma, as in [3,4,], which Python accepts.
        for (auto s : p.value().sizes())
            script << s << ",";
        script << "])\n";
    }
    script << edit << "\ntorch.save(sd, '" << file.string() << "')\n";
    const auto scriptFile = dir / (name + ".py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(scriptFile) << script.str();
    // -I runs Python isolated: PYTHON* variables and the user's own site-packages do not affect
    // the fixture.
    const auto command = "/usr/bin/python3.11 -I " + scriptFile.string() + " > " + (dir / (name + ".log")).string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "fixture script failed: " << (dir / (name + ".log")).string();
    return file;
}
}

TEST(RoformerCheckpoint, StateDictWrittenByPyTorchLoadsIntoTheNetwork)
{
    BsRoformerModel source(smallOptions());
    auto file = writeStateDict(source, "complete", "");
    BsRoformerModel model(smallOptions());
    loadCheckpoint(model, file.string());
    int k = 0;
    for (auto& p : model.named_parameters())
    {
        auto expected = (torch::arange(p.value().numel(), torch::kFloat32) * 0.01 + k++).reshape(p.value().sizes());
        EXPECT_TRUE(torch::equal(p.value(), expected)) << p.key();
    }
    model.eval();
    torch::NoGradGuard noGrad;
    // One batch entry, two stems, two channels, and as many samples as went in.
    EXPECT_EQ(model.forward(torch::randn({ 1, 2, 200 })).sizes(), (std::vector<int64_t>{ 1, 2, 2, 200 }));
}

TEST(RoformerCheckpoint, MissingAndMisShapedKeysAreReported)
{
    BsRoformerModel source(smallOptions());
    // One key is deleted, one gets a wrong shape and band_row_indices is set to four zeros. One
    // message has to name all three, so the loader must not stop at the first problem.
    auto file = writeStateDict(source, "broken",
        "del sd['output_norm.gain']\nsd['band_split.band_projections.0.1.weight'] = torch.zeros(3, 3)\n"
        "sd['band_row_indices'] = torch.zeros(4, dtype=torch.long)");
    BsRoformerModel model(smallOptions());
    try
    {
        loadCheckpoint(model, file.string());
        FAIL() << "broken checkpoint loaded";
    }
    catch (const std::exception& e)
    {
        const std::string message = e.what();
        EXPECT_NE(message.find("output_norm.gain"), std::string::npos) << message;
        EXPECT_NE(message.find("band_split.band_projections.0.1.weight"), std::string::npos) << message;
        EXPECT_NE(message.find("band_row_indices"), std::string::npos) << message;
    }
}
