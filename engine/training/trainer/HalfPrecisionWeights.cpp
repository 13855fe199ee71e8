/*
 * Converts a checkpoint's floating tensors to float16 and writes the result as a new file. The
 * output path is checked against the input before anything is read, and the conversion finishes
 * for the whole set before writing starts, so a tensor that does not fit stops the copy with no
 * output written.
 */
#include "training/trainer/HalfPrecisionWeights.h"

#include "training/trainer/WeightFile.h"

#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pexora
{
namespace
{
// Names come from the file: a message quotes at most this much of one.
constexpr size_t quotedNameLength = 80;

// A name of 100 characters comes back as its first 80 and three dots.
std::string quotedName(const std::string& name)
{
    if (name.size() <= quotedNameLength)
        return name;
    return name.substr(0, quotedNameLength) + "...";
}

// False for tensors already in float16 as well as for integer and boolean ones; these pass through
// unchanged.
bool convertible(const torch::Tensor& tensor)
{
    return c10::isFloatingType(tensor.scalar_type()) && tensor.scalar_type() != torch::kHalf;
}

// The same file, or the temporary name the copy is written under first.
bool writesOver(const std::filesystem::path& input, const std::filesystem::path& output)
{
    for (const auto& target : { output, temporaryWeightFile(output) })
    {
        // A path that doesn't exist yet is no existing input.
        std::error_code missing;
        // Compares the files themselves, so another spelling of the path or a link to the input is
        // caught too. The error_code overload returns false instead of throwing when a path is
        // missing.
        if (std::filesystem::equivalent(input, target, missing))
            return true;
    }
    return false;
}
}

CheckpointTensors halfPrecisionTensors(const CheckpointTensors& tensors)
{
    CheckpointTensors out;
    for (const auto& [name, tensor] : tensors)
    {
        if (!convertible(tensor))
        {
            out[name] = tensor;
            continue;
        }
        const auto prefix = "cannot store tensor " + quotedName(name) + " as 16-bit floats: ";
        // Tested before the conversion, so that an infinity already in the input is not reported
        // as a range problem.
        if (!torch::isfinite(tensor).all().item<bool>())
            throw std::runtime_error(prefix + "it holds values that are not finite");
        // 65510 rounds to 65504 and passes, while 70000 becomes inf and is refused below.
        auto half = tensor.to(torch::kHalf);
        // Values past the largest float16 (65504, up to rounding) become inf.
        if (!torch::isfinite(half).all().item<bool>())
        {
            std::ostringstream text;
            text << prefix << "its largest magnitude, " << tensor.abs().max().item<double>()
                 << ", is beyond their range (65504)";
            throw std::runtime_error(text.str());
        }
        out[name] = half;
    }
    return out;
}

HalfPrecisionCopy writeHalfPrecisionCheckpoint(const std::filesystem::path& input, const std::filesystem::path& output)
{
    if (writesOver(input, output))
        throw std::runtime_error("the copy would overwrite its input " + input.string() + ": choose another output");
    const auto stored = readCheckpoint(input.string());
    const auto half = halfPrecisionTensors(stored);
    HalfPrecisionCopy count;
    std::vector<std::pair<std::string, torch::Tensor>> named;
    for (const auto& [name, tensor] : half)
    {
        (tensor.scalar_type() == torch::kHalf ? count.half : count.kept)++;
        named.emplace_back(name, tensor);
    }
    writeTensorFile(named, output);
    return count;
}
}
