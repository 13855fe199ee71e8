/*
 * Serialises named tensors into a zip archive in memory, then puts the result on disk through a
 * rename. writeWeightFile() gathers a module's parameters and buffers and hands them to
 * writeTensorFile(), which does the rest. No file is opened until the whole archive has been
 * built.
 */
#include "training/trainer/WeightFile.h"

#include <caffe2/serialize/inline_container.h>
#include <torch/csrc/jit/serialization/export.h>
#include <torch/csrc/jit/serialization/pickler.h>

#include <fstream>
#include <stdexcept>

namespace pexora
{
void writeWeightFile(torch::nn::Module& module, const std::filesystem::path& file)
{
    std::vector<std::pair<std::string, torch::Tensor>> named;
    for (const auto& item : module.named_parameters())
        named.emplace_back(item.key(), item.value());
    for (const auto& item : module.named_buffers())
        named.emplace_back(item.key(), item.value());
    writeTensorFile(named, file);
}

void writeTensorFile(const std::vector<std::pair<std::string, torch::Tensor>>& named, const std::filesystem::path& file)
{
    c10::Dict<std::string, torch::Tensor> tensors;
    // Each tensor is brought to the CPU with its elements in contiguous order. insert() leaves an
    // existing key alone, so of two equal names the first is kept.
    for (const auto& [name, tensor] : named)
        tensors.insert(name, tensor.detach().cpu().contiguous());
    // As torch.save writes it: a plain dict (no TorchScript type tag around
    // it) in data.pkl, the tensors' storages as records of the zip archive.
    std::vector<char> pickled;
    torch::jit::Pickler pickler(
        [&](const char* data, std::size_t size) { pickled.insert(pickled.end(), data, data + size); }, nullptr, nullptr,
        nullptr, nullptr, false);
    pickler.protocol();
    pickler.pushIValue(c10::IValue(tensors));
    pickler.stop();
    std::vector<char> bytes;
    {
        caffe2::serialize::PyTorchStreamWriter writer([&](const void* data, std::size_t size) {
            const auto* begin = static_cast<const char*>(data);
            bytes.insert(bytes.end(), begin, begin + size);
            return size;
        });
        // Has to follow the pickling above: pushIValue() is what fills the tensor list that
        // tensorData() returns.
        torch::jit::writeArchiveAndTensors("data", pickled.data(), pickled.size(), pickler.tensorData(), writer);
        writer.writeEndOfFile();
    }

    const auto temporary = temporaryWeightFile(file);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize) bytes.size());
        // A failed open or write throws here, before the rename, so an existing file under the
        // final name is left as it was.
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file);
}

std::filesystem::path temporaryWeightFile(const std::filesystem::path& file)
{
    auto temporary = file;
    // Appended to the whole name, so model.pt becomes model.pt.partial in the same folder and the
    // rename need not cross file systems.
    temporary += ".partial";
    return temporary;
}
}
