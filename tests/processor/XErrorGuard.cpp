#include <dlfcn.h>

namespace
{
// Warnings open windows; a virtual display without a window manager rejects
// some window hints, which Xlib's default handler would turn into an exit.
// Hosts install handlers of their own; this test program does the same.
int ignoreXError(void*, void*)
{
    return 0;
}

struct XErrorGuard
{
    XErrorGuard()
    {
        if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
            if (auto set = reinterpret_cast<void* (*)(int (*)(void*, void*))>(dlsym(x11, "XSetErrorHandler")))
                set(ignoreXError);
    }
} guard;
}
