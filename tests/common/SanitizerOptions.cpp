// Defaults of the sanitized test programs, also when CTest lists their tests
// or they run by hand: stop at the first report; no leak check (it needs
// ptrace, which containers often refuse).
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:abort_on_error=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
