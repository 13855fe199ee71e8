/*
 * Runs Python snippets for tests by saving them in the sandbox and starting the interpreter
 * through the shell, keeping its output for the failure message.
 */
#include "common/PythonFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/TestSandbox.h"

namespace engine_test
{
void runPython(const std::string& script)
{
    const auto dir = testing_sandbox::makeTempFolder("py");
    const auto file = dir / "fixture.py";
    // The unnamed stream is destroyed when this statement ends, so the script is flushed and
    // closed before Python opens it.
    std::ofstream(file) << script;
    const std::string command =
        "/usr/bin/python3.11 -I " + file.string() + " > " + (dir / "out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0)
    {
        std::ifstream out(dir / "out.txt");
        std::string text((std::istreambuf_iterator<char>(out)), {});
        // FAIL returns from this function only; the calling test carries on unless it checks for a
        // fatal failure.
        FAIL() << "python fixture failed:\n" << text;
    }
}

std::string pyString(const std::filesystem::path& path)
{
    std::string out = "'";
    for (char c : path.string())
    {
        // Backslashes and single quotes get a backslash in front, so it's becomes 'it\'s'.
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}
}
