/*
 * Saves a training run to its folder and reads it back. save writes weights, the optional average,
 * the optimiser and the optional generators, and state.txt last; restore loads the weights and
 * optimiser into existing objects and returns the parsed state. Generator states are fetched apart
 * through readGenerators, since a run may have none. Damaged state or generator files end in a
 * runtime_error that names the file.
 */
#include "training/trainer/RunCheckpoint.h"

#include "models/common/CheckpointLoader.h"
#include "training/trainer/WeightAverage.h"
#include "training/trainer/WeightFile.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

namespace pexora
{
namespace
{
// A state value must be a number as a whole ("3x" is damage, not 3).
template <typename Parse>
auto parseWhole(const std::string& text, Parse parse)
{
    // The standard parsers stop at the first character they can't use and report how many they
    // took. For "3x" that is 1 of 2 characters, so the value is refused.
    std::size_t used = 0;
    const auto value = parse(text, &used);
    if (used != text.size())
        throw std::invalid_argument("trailing characters in " + text);
    return value;
}

int64_t integerValue(const std::string& text)
{
    return parseWhole(text, [](const std::string& t, std::size_t* used) { return std::stoll(t, used); });
}
}

RunCheckpoint::RunCheckpoint(std::filesystem::path folder) : runFolder(std::move(folder))
{
    std::filesystem::create_directories(runFolder);
}

bool RunCheckpoint::exists() const
{
    // All three files are required. A first save cut short before its last rename leaves no
    // state.txt, so the folder doesn't count as a run yet.
    return std::filesystem::exists(runFolder / "state.txt") && std::filesystem::exists(weightsFile())
           && std::filesystem::exists(runFolder / "optimizer.pt");
}

RunState RunCheckpoint::readState() const
{
    std::ifstream in(runFolder / "state.txt");
    if (!in)
        throw std::runtime_error("cannot read " + (runFolder / "state.txt").string());
    std::map<std::string, std::string> values;
    std::string key, value;
    // Reads pairs split by white space, in whatever order they come. A key that appears twice
    // keeps its last value, and unknown keys are ignored.
    while (in >> key >> value)
        values[key] = value;
    const auto number = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    RunState state;
    try
    {
        // Every state file, the earlier tool's too, holds step and seed; one
        // without them (empty, damaged) must not restart the run at step 0 under another seed.
        if (!number("step") || !number("seed"))
            throw std::invalid_argument("no step or seed");
        state.step = integerValue(*number("step"));
        // The seed is a full unsigned 64-bit number, which integerValue would refuse above the
        // signed range.
        state.seed =
            parseWhole(*number("seed"), [](const std::string& t, std::size_t* used) { return std::stoull(t, used); });
        state.seconds = parseWhole(number("seconds").value_or("0"),
                                   [](const std::string& t, std::size_t* used) { return std::stod(t, used); });
        state.epoch = integerValue(number("epoch").value_or("0"));
        // An absent batch or scheduler count falls back to the step just parsed, so step has to be
        // read first. A file with only "step 500" and a seed gives batch 500 and scheduler_steps
        // 500.
        state.batch = number("batch") ? integerValue(*number("batch")) : state.step;
        state.scheduler_steps = number("scheduler_steps") ? integerValue(*number("scheduler_steps")) : state.step;
    }
    catch (const std::logic_error&)
    {
        throw std::runtime_error("unreadable run state in " + (runFolder / "state.txt").string());
    }
    return state;
}

RunState RunCheckpoint::restore(torch::nn::Module& network, torch::optim::Optimizer& optimizer) const
{
    loadCheckpoint(network, weightsFile().string());
    torch::load(optimizer, (runFolder / "optimizer.pt").string());
    return readState();
}

std::optional<GeneratorStates> RunCheckpoint::readGenerators() const
{
    // A missing file is a normal answer, while a file that is there but can't be read throws.
    if (!std::filesystem::exists(generatorsFile()))
        return std::nullopt;
    GeneratorStates states;
    try
    {
        torch::serialize::InputArchive archive;
        archive.load_from(generatorsFile().string());
        archive.read("tensor_library", states.tensor_library);
        torch::Tensor data;
        archive.read("training_data", data);
        data = data.contiguous();
        // Copied by length, not up to a terminator, so zero bytes in the saved text survive. The
        // contiguous call before it makes the bytes lie in one run behind the pointer.
        states.training_data.assign(reinterpret_cast<const char*>(data.data_ptr<uint8_t>()),
                                    static_cast<std::size_t>(data.numel()));
    }
    catch (const c10::Error&)
    {
        throw std::runtime_error("unreadable generator state in " + generatorsFile().string());
    }
    return states;
}

void RunCheckpoint::save(torch::nn::Module& network, torch::optim::Optimizer& optimizer, const RunState& state,
                         const GeneratorStates* generators, const WeightAverage* average) const
{
    writeWeightFile(network, weightsFile());
    if (average != nullptr)
        average->write(network, averageFile());
    // The file is written in full beside the old one and then renamed over it, so a write that
    // fails midway leaves the previous optimizer.pt whole.
    const auto optimizerTemporary = temporaryWeightFile(runFolder / "optimizer.pt");
    torch::save(optimizer, optimizerTemporary.string());
    std::filesystem::rename(optimizerTemporary, runFolder / "optimizer.pt");
    if (generators != nullptr)
    {
        torch::serialize::OutputArchive archive;
        archive.write("tensor_library", generators->tensor_library);
        // The archive stores tensors, so the text goes in as one byte per element; an empty text
        // becomes a tensor of length 0.
        auto data = torch::empty({ static_cast<int64_t>(generators->training_data.size()) }, torch::kUInt8);
        std::copy(generators->training_data.begin(), generators->training_data.end(),
                  reinterpret_cast<char*>(data.data_ptr<uint8_t>()));
        archive.write("training_data", data);
        const auto temporary = temporaryWeightFile(generatorsFile());
        archive.save_to(temporary.string());
        std::filesystem::rename(temporary, generatorsFile());
    }
    const auto stateTemporary = temporaryWeightFile(runFolder / "state.txt");
    {
        std::ofstream out(stateTemporary, std::ios::trunc);
        // 17 significant digits bring a double back exactly, so seconds doesn't drift over
        // repeated saves and resumes.
        out.precision(17);
        out << "step " << state.step << "\nseed " << state.seed << "\nseconds " << state.seconds << "\nepoch "
            << state.epoch << "\nbatch " << state.batch << "\nscheduler_steps " << state.scheduler_steps << "\n";
        // Closed before the check: a full disk shows only once the buffer is written.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + stateTemporary.string());
    }
    // Reached only when the stream closed without error, so a failed write keeps the previous
    // state.txt.
    std::filesystem::rename(stateTemporary, runFolder / "state.txt");
}
}
