#pragma once

// The plug-in's one diagnostic log: prints the whole message on standard
// output, writes its first 4095 bytes to the debug log file (when the desktop
// folder "pexora" existed at the first call) and to the crash reporter's
// breadcrumbs. Callable from any thread but the audio thread.
void customPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
