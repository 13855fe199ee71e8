/*
 * Builds a throwaway engine folder, points the engine at it through the environment, runs one job
 * in this process and lists the files it wrote.
 */
#include "common/EngineJob.h"

#include "common/TestSandbox.h"
#include "service/EngineOptions.h"
#include "service/JobWorker.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

std::vector<std::filesystem::path> separateWithTheEngine(const std::filesystem::path& modelConfig,
                                                         const std::filesystem::path& checkpoint,
                                                         const std::string& modelType,
                                                         const std::filesystem::path& audio)
{
    namespace fs = std::filesystem;
    const auto root = testing_sandbox::makeTempFolder("engine-job");
    fs::create_directories(root / "engine" / "resources");
    fs::copy_file(modelConfig, root / "engine" / "resources" / modelConfig.filename());
    // The checkpoint gets a fixed name that start_check_point repeats below, while the
    // configuration keeps its own file name; each pair must stay in step.
    fs::copy_file(checkpoint, root / "engine" / "resources" / "trained.ckpt");
    fs::create_directories(root / "input");
    fs::create_directories(root / "stems");
    fs::copy_file(audio, root / "input" / audio.filename());

    pexora::JobOptions options;
    options.input_folder = (root / "input").string();
    options.store_dir = (root / "stems").string();
    options.config_path = modelConfig.filename().string();
    options.start_check_point = "trained.ckpt";
    options.model_type = modelType;
    options.force_cpu = true;

    const char* previous = std::getenv("PEXORA_ENGINE_DIR");
    // Copied because setenv may invalidate the pointer that getenv returned. The optional also
    // tells a variable that was unset from one that was empty, so each is put back as it was.
    const std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
    // The environment belongs to the whole process, so no other thread may read or change it
    // during the job.
    setenv("PEXORA_ENGINE_DIR", (root / "engine").c_str(), 1);
    pexora::proc_folder(options);
    if (kept)
        setenv("PEXORA_ENGINE_DIR", kept->c_str(), 1);
    else
        unsetenv("PEXORA_ENGINE_DIR");

    std::vector<fs::path> stems;
    for (const auto& entry : fs::recursive_directory_iterator(root / "stems"))
        if (entry.is_regular_file())
            stems.push_back(entry.path());
    // Directory iteration has no defined order; sorting gives callers a stable one.
    std::sort(stems.begin(), stems.end());
    return stems;
}
