/*
 * Checks which resource names the engine folder gives out: a plain file is read, while paths,
 * links, directories and missing names throw.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/TestSandbox.h"
#include "service/EngineFolder.h"

namespace
{
TEST(EngineResources, OnlyPlainNamesInsideTheResourceFolderAreRead)
{
    const auto engine = testing_sandbox::makeTempFolder("engine");
    std::filesystem::create_directories(engine / "resources" / "sub");
    std::ofstream(engine / "resources" / "model.yaml") << "ok";
    std::ofstream(engine / "resources" / "sub" / "inner.yaml") << "inner";
    std::ofstream(engine / "secret.ckpt") << "secret";
    std::filesystem::create_symlink(engine / "secret.ckpt", engine / "resources" / "link.ckpt");
    setenv("PEXORA_ENGINE_DIR", engine.c_str(), 1);

    EXPECT_EQ(pexora::readResource("model.yaml"), "ok");
    // The first two names lead to files that exist, so their throw means refusal, not absence.
    for (const char* name : { "../secret.ckpt", "sub/inner.yaml", "..", ".", "", "link.ckpt", "absent.yaml", "sub" })
        EXPECT_THROW(pexora::readResource(name), std::runtime_error) << name;

    // The same name was read successfully above, so a folder remembered from the first setenv
    // would fail this check.
    setenv("PEXORA_ENGINE_DIR", "relative/engine", 1);
    EXPECT_THROW(pexora::readResource("model.yaml"), std::runtime_error);
}
}
