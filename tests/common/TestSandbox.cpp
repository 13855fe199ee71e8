/*
 * Gives a test process its own directory tree and points its environment there. enterSandbox must
 * run first: until then the root is an empty path, and makeTempFolder would create folders
 * relative to the working directory.
 */
#include "common/TestSandbox.h"

#include "common/TempFolder.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>
#include <unistd.h>

namespace testing_sandbox
{
namespace
{
std::filesystem::path root;
std::atomic<int> counter { 0 };
}

void enterSandbox()
{
    root = makeUniqueTempFolder("vorami-test");
    // Every test runs in its own process (and test discovery in another), so a
    // sandbox left behind costs a folder per test per run.
    removeWhenThisProcessExits(root);
    const auto home = root / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (home / "Desktop").c_str(), 1);
    // The final 0 keeps a value that is already set, while the folders above are overwritten.
    setenv("PEXORA_ENGINE_DIR", VORAMI_TEST_ENGINE_DIR, 0);
    setenv("VORAMI_SOURCE_DIR", VORAMI_TEST_SOURCE_DIR, 0);
    setenv("VORAMI_BUILD_DIR", VORAMI_TEST_BUILD_DIR, 0);
}

const std::filesystem::path& sandboxRoot()
{
    return root;
}

std::filesystem::path makeTempFolder(const std::string& prefix)
{
    // The shared counter keeps names distinct even for one prefix: py-0, then py-1.
    auto dir = root / (prefix + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool underAddressSanitizer()
{
    // Searches the objects loaded in this process, so no link-time reference to the runtime is
    // needed.
    return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
}
}
