#include <dlfcn.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "common/TestSandbox.h"

namespace
{
// Windows and warnings open under a virtual display without a window manager,
// which rejects some window hints; Xlib's default handler would turn that into
// an exit. Hosts install handlers of their own; test programs do the same.
int ignoreXError(void*, void*)
{
    return 0;
}

void installXErrorHandler()
{
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<void* (*) (int (*)(void*, void*))>(dlsym(x11, "XSetErrorHandler")))
            set(ignoreXError);
}
}

int main(int argc, char** argv)
{
    testing_sandbox::enterSandbox();
    installXErrorHandler();
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
