#include "train/WeightFile.h"

#include "models/common/CheckpointLoader.h"

#include <fstream>
#include <stdexcept>

namespace drumtraining
{
void writeWeights(torch::nn::Module& model, const std::filesystem::path& file)
{
    c10::Dict<std::string, torch::Tensor> tensors;
    for (const auto& item : model.named_parameters())
        tensors.insert(item.key(), item.value().detach().cpu().contiguous());
    for (const auto& item : model.named_buffers())
        tensors.insert(item.key(), item.value().detach().cpu().contiguous());
    const auto bytes = torch::pickle_save(c10::IValue(tensors));

    auto temporary = file;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize)bytes.size());
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file);
}

void readWeights(torch::nn::Module& model, const std::filesystem::path& file)
{
    pexora::loadCheckpoint(model, file.string());
}
}
