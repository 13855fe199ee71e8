// enginehost: embeds the system's Python runtime, imports the engine module
// `inference` from the engine folder and runs its entry with our command line.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Exit statuses.
constexpr int exitNormal = 0;
constexpr int exitArguments = 1; // the entry's arguments could not be built
constexpr int exitModuleLoad = 2;
constexpr int exitMissingEntry = 3;
constexpr int exitEntryRaised = 4;
constexpr int exitEnvironment = 5;

const char* const moduleName = "inference";
const char* const entryName = "inference_main";

// Two levels are needed: the outer macro expands its argument before the inner one quotes it. With
// 3.11 headers the result is "python3.11"; a single level would quote the macro's own name.
#define PEXORA_STR2(x) #x
#define PEXORA_STR(x) PEXORA_STR2(x)
const std::string pythonVersion = "python" PEXORA_STR(PY_MAJOR_VERSION) "." PEXORA_STR(PY_MINOR_VERSION);

void message(FILE* stream, const char* text)
{
    std::fputs(text, stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}

// Overwrites an inherited value, so the caller's PYTHONHOME or PYTHONPATH does not reach the
// runtime.
int setEnvVar(const char* name, const char* value)
{
    return setenv(name, value, 1);
}

// Each failure has its own exit status, and once Python has started each return path releases what
// it holds before Py_Finalize.
int inference_proc_folder(int argc, char** argv)
{
    // Buffering must be set before the first output on a stream. Without a C buffer, the host's
    // lines and Python's keep their order on the shared descriptors.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    // The module is found only under absolute paths: the engine folder and the
    // runtime's own library folders, never the working directory or user site.
    std::string engineFolder = PEXORA_DEFAULT_ENGINE_DIR;
    // An empty variable counts as unset and leaves the built-in folder in place.
    if (const char* overridden = std::getenv("PEXORA_ENGINE_DIR"); overridden != nullptr && *overridden != '\0')
        engineFolder = overridden;
    // A relative folder would be dropped by the sys.path filter further down and show up only as a
    // failed import, so it is refused before Python starts.
    if (engineFolder.empty() || engineFolder[0] != '/')
    {
        message(stderr, "The engine folder must be an absolute path");
        return exitEnvironment;
    }
    const std::string home = PEXORA_PYTHON_HOME;
    const std::string stdlib = home + "/lib/" + pythonVersion;
    setEnvVar("PYTHONHOME", home.c_str());
    // Order decides which module wins: the standard library comes before the engine folder, so an
    // engine file cannot shadow a library module written in Python. For home /usr and 3.11 this
    // gives /usr/lib/python3.11, the engine folder, then /usr/lib/python3.11/lib-dynload.
    const std::string path = stdlib + ":" + engineFolder + ":" + stdlib + "/lib-dynload";
    setEnvVar("PYTHONPATH", path.c_str());
    setEnvVar("PYTHONUNBUFFERED", "1");

    // This configuration reads the PYTHON* variables, so they have to be set by now; an isolated
    // one would ignore them.
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.user_site_directory = 0;
    config.site_import = 0;
    config.safe_path = 1;
    PyStatus status = Py_InitializeFromConfig(&config);
    // Initialisation keeps its own copy of the settings, so the configuration is released on
    // success and failure alike.
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
    {
        message(stderr, status.err_msg != nullptr ? status.err_msg : "Cannot start the Python runtime");
        return exitEnvironment;
    }

    PyRun_SimpleStringFlags("import sys", nullptr);
    // Reopens the same descriptor with line buffering and plain newlines. closefd=False keeps the
    // descriptor open when either stream object goes away.
    PyRun_SimpleStringFlags("sys.stdout = open(sys.stdout.fileno(), 'w', buffering=1, encoding=sys.stdout.encoding, "
                            "errors=sys.stdout.errors, newline='\\n', closefd=False)",
                            nullptr);
    PyRun_SimpleStringFlags("sys.stderr = open(sys.stderr.fileno(), 'w', buffering=1, encoding=sys.stderr.encoding, "
                            "errors=sys.stderr.errors, newline='\\n', closefd=False)",
                            nullptr);
    // Has to run before the import below. It also removes an empty entry, which Python would take
    // as the working directory.
    PyRun_SimpleStringFlags("sys.path[:] = [p for p in sys.path if p.startswith('/')]", nullptr);

    PyObject* name = PyUnicode_DecodeFSDefault(moduleName);
    PyObject* module = name != nullptr ? PyImport_Import(name) : nullptr;
    Py_XDECREF(name);
    if (module == nullptr)
    {
        PyErr_Print();
        message(stderr, "Failed to load 'inference' module");
        Py_Finalize();
        return exitModuleLoad;
    }

    PyObject* entry = PyObject_GetAttrString(module, entryName);
    // A missing attribute leaves a Python error to print; one that exists but cannot be called
    // leaves none, hence the check before printing.
    if (entry == nullptr || !PyCallable_Check(entry))
    {
        if (PyErr_Occurred() != nullptr)
            PyErr_Print();
        message(stderr, "Cannot find function 'inference_main'");
        Py_XDECREF(entry);
        Py_DECREF(module);
        Py_Finalize();
        return exitMissingEntry;
    }

    // Shared exit for failures while building the arguments. The pending Python error is printed
    // first, since nothing can be printed after Py_Finalize; a and b may be null.
    auto fail = [&](const char* text, PyObject* a, PyObject* b) {
        if (PyErr_Occurred() != nullptr)
            PyErr_Print();
        message(stderr, text);
        Py_XDECREF(a);
        Py_XDECREF(b);
        Py_DECREF(entry);
        Py_DECREF(module);
        Py_Finalize();
        return exitArguments;
    };
    // The entry receives C-style arguments, program name included: "enginehost a b" becomes
    // inference_main(3, ["enginehost", "a", "b"]).
    PyObject* count = PyLong_FromLong(argc);
    if (count == nullptr)
        return fail("Failed to create Python integer for argc", nullptr, nullptr);
    PyObject* list = PyList_New(argc);
    if (list == nullptr)
        return fail("Failed to create Python list for argv", count, nullptr);
    for (int i = 0; i < argc; ++i)
    {
        PyObject* item = PyUnicode_FromString(argv[i]);
        if (item == nullptr)
            return fail("Cannot convert argument", count, list);
        // The list takes over the reference to item, so item must not be released here.
        PyList_SetItem(list, i, item);
    }
    PyObject* arguments = PyTuple_Pack(2, count, list);
    if (arguments == nullptr)
        return fail("Failed to create arguments tuple", count, list);
    // The tuple holds its own references, so these two are dropped once it exists.
    Py_DECREF(count);
    Py_DECREF(list);

    message(stdout, "Debug: calling inference_main in C++.");
    PyObject* result = PyObject_CallObject(entry, arguments);
    Py_DECREF(arguments);
    int exitStatus = exitNormal;
    if (result == nullptr)
    {
        // If the entry raised SystemExit, this call ends the process with that exception's code
        // and the lines below do not run.
        PyErr_Print();
        exitStatus = exitEntryRaised;
    }
    else
        Py_DECREF(result);
    // The entry's return value plays no part in the exit status: any normal return gives 0.
    Py_DECREF(entry);
    Py_DECREF(module);
    Py_Finalize();
    return exitStatus;
}

int main(int argc, char** argv)
{
    // Presence probe: answers at once, touches nothing.
    if (argc == 3 && std::strcmp(argv[1], "-c") == 0)
        return exitNormal;
    return inference_proc_folder(argc, argv);
}
