#include <dlfcn.h>

namespace
{
// A host (or the standalone application) installs X error handlers; a test
// program is neither, and a server without a window manager rejects some
// window hints, which Xlib's default handler would turn into an exit.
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
} // namespace
