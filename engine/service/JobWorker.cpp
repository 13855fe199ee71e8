/*
 * Runs one separation job from start to end: it picks the device, loads the configuration, builds
 * the network, loads the checkpoint into it, moves it to the device and hands it to the batch run.
 * The steps depend on each other in that order, and a failing step throws. Every std::exception
 * ends in one outer handler, which prints the message and stores it in the shared job record for
 * the progress reply. The small helpers ahead of the job function supply the device choice, the
 * instrument list text and the exception type for failed steps.
 */
#include "service/JobWorker.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "models/common/CheckpointLoader.h"
#include "models/common/ComputeThreads.h"
#include "models/common/MixedPrecision.h"
#include "service/BatchRun.h"
#include "service/EngineFolder.h"
#include "service/EngineLog.h"
#include "service/JobState.h"
#include "service/ModelFactory.h"

namespace pexora
{
namespace
{
// Forcing the CPU wins over an available CUDA device. On the CUDA path only the first device id is
// used, so the list must not be empty there.
torch::Device chooseDevice(const JobOptions& options)
{
    if (options.force_cpu)
        return torch::Device(torch::kCPU);
    if (torch::cuda::is_available())
    {
        printLine("CUDA is available, using it");
        return torch::Device(torch::kCUDA, static_cast<c10::DeviceIndex>(options.device_ids.front()));
    }
    return torch::Device(torch::kCPU);
}

// Two stems a and b give ['a', 'b'], and an empty list gives [].
std::string stemListText(const std::vector<std::string>& stems)
{
    std::string out = "[";
    for (size_t i = 0; i < stems.size(); ++i)
        out += (i > 0 ? ", '" : "'") + stems[i] + "'";
    return out + "]";
}

class StepError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
}

void proc_folder(const JobOptions& options)
{
    try
    {
        const auto device = chooseDevice(options);
        printLine("Using device: " + device.str());
        if (device.is_cpu())
        {
            printLine("Compute threads: " + std::to_string(matchComputeThreadsToAffinity())
                      + " at most, fewer while other processes keep CPUs busy");
            // Both exits of the job, normal and failed, switch this off again.
            adaptComputeThreadsToLoad(true);
        }
        const auto started = std::chrono::steady_clock::now();
        const std::string modelType = options.model_type.value_or(defaultModelType);

        SeparationConfig config;
        // Only the last path component is looked up: dir/x.yaml is read as x.yaml.
        const std::string configName = std::filesystem::path(options.config_path).filename().string();
        try
        {
            config = loadSeparationConfig(readResource(configName), modelType);
        }
        catch (const std::exception& e)
        {
            printLine(std::string("Error loading configuration: ") + e.what());
            throw StepError("cannot load configuration " + configName + ": " + e.what());
        }

        // The first file is read while the model is built.
        FirstFileReadAhead readAhead(options, config);
        SeparationNetworkPtr network;
        try
        {
            std::tie(network, config) = get_model_from_config(modelType, config);
        }
        catch (const std::exception& e)
        {
            throw StepError(std::string("cannot build the model: ") + e.what());
        }
        // An unknown type comes back as a null network rather than an exception, so it is turned
        // into a failure here before anything dereferences it.
        if (!network)
            throw StepError("model type not recognised: " + modelType);

        // With no checkpoint path the network keeps the weights it was built with.
        if (!options.start_check_point.empty())
        {
            printLine("Loading checkpoint: " + options.start_check_point);
            try
            {
                loadCheckpointBytes(*network, readResource(options.start_check_point), options.start_check_point);
            }
            catch (const std::exception& e)
            {
                printLine(std::string("Error loading checkpoint: ") + e.what());
                throw StepError("cannot load checkpoint " + options.start_check_point + ": " + e.what());
            }
        }
        printLine("Instruments: " + stemListText(config.instruments()));
        network->to(device);
        if (bfloat16ProductsFor(config.useAmp(false), device))
            printLine(network->prepareBfloat16Products() ? "Matrix products in bfloat16"
                                                         : "Matrix products in float32 (this model type has no "
                                                           "bfloat16 path)");

        char ready[80];
        std::snprintf(ready, sizeof ready, "Model ready in %.2f seconds.",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        printLine(ready);

        run_folder(*network, options, config, device, true, &readAhead);
        adaptComputeThreadsToLoad(false);
        clearWorker();
    }
    catch (const std::exception& e)
    {
        adaptComputeThreadsToLoad(false);
        printErrorLine(std::string("Job failed: ") + e.what());
        reportJobFailure(e.what());
    }
}
}
