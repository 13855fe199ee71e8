#pragma once

#include <filesystem>
#include <string>

namespace testing_sandbox
{
// Points HOME and the XDG folders at a fresh temporary folder, so no test
// touches the real home. Called once from each test main; the folder is
// removed when the process that made it exits.
void enterSandbox();

// The sandbox root made by enterSandbox().
const std::filesystem::path& sandboxRoot();

// A new, empty folder inside the sandbox.
std::filesystem::path makeTempFolder(const std::string& prefix);

// Value of an environment variable set by CTest (empty when unset).
std::string environment(const char* name);

// Whether the program runs with AddressSanitizer's runtime (a sanitized test
// program may reuse objects compiled without it, so this is asked at run time).
bool underAddressSanitizer();
}
