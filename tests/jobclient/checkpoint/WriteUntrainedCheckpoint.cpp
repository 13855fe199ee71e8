// Writes the default network's freshly initialised weights as a checkpoint,
// so that a whole job can run before trained weights exist.
// Usage: write_untrained_checkpoint <configuration.yaml> <checkpoint>

#include "models/roformer/RoformerFactory.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: write_untrained_checkpoint <configuration.yaml> <checkpoint>\n";
        return 2;
    }
    try
    {
        torch::manual_seed(1);
        const auto config = YAML::LoadFile(argv[1]);
        auto network = pexora::buildBsRoformerModel(config["model"]);
        c10::Dict<std::string, torch::Tensor> tensors;
        for (const auto& item : network->named_parameters())
            tensors.insert(item.key(), item.value().detach().contiguous());
        for (const auto& item : network->named_buffers())
            tensors.insert(item.key(), item.value().detach().contiguous());
        const auto bytes = torch::pickle_save(c10::IValue(tensors));
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize) bytes.size());
        return out ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
