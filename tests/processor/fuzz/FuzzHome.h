#pragma once

#include "common/TempFolder.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

// The restore makes project folders and reads the settings file: both fuzz
// programs run with HOME and the XDG folders in one folder of the caller's
// (VORAMI_FUZZ_HOME), so the paths in the seed states name files there, and
// with no display, as a host without one would run them.
inline std::string enterFuzzHome()
{
    const char* chosen = std::getenv("VORAMI_FUZZ_HOME");
    std::string home;
    if (chosen != nullptr && *chosen != 0)
        home = chosen;
    else
        home = makeUniqueTempFolder("vorami-fuzz").string();
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (home + "/Desktop").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return home;
}
