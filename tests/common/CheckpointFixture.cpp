/*
 * Has Python write checkpoints with PyTorch itself, then checks that the C++ loader reads them
 * into a network with the same names, order and values.
 */
#include "common/CheckpointFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/PythonFixture.h"
#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"

namespace engine_test
{
std::filesystem::path writeLayoutCheckpoints(const std::string& folderName, const std::string& script)
{
    const auto dir = testing_sandbox::makeTempFolder(folderName);
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before Python opens it.
    std::ofstream(dir / "layouts.py") << script;
    runPython("import runpy, sys\nsys.argv = ['layouts', " + pyString(dir) + "]\nrunpy.run_path("
              + pyString(dir / "layouts.py") + ", run_name='__main__')\n");
    return dir;
}

void expectCheckpointLoadsByName(torch::nn::Module& network, const std::filesystem::path& file,
                                 const std::filesystem::path& namesFile, const std::string& label)
{
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NO_THROW(pexora::loadCheckpoint(network, file.string())) << label;
    std::vector<std::string> pythonNames;
    std::ifstream names(namesFile);
    for (std::string line; std::getline(names, line);)
        pythonNames.push_back(line);
    std::vector<std::string> ours;
    for (const auto& p : network.named_parameters())
        ours.push_back(p.key());
    EXPECT_EQ(ours, pythonNames) << label;
    // Reads the file a second time, so the values are compared with what was saved and not with
    // what the loader reported.
    const auto saved = pexora::readCheckpoint(file.string());
    for (const auto& p : network.named_parameters())
        EXPECT_TRUE(torch::equal(p.value(), saved.at(p.key()))) << label << ": " << p.key();
}
}
