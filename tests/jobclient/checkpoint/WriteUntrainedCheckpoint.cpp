// Writes the default network's freshly initialised weights as a checkpoint
// in PyTorch's own format (through python3-torch), so that a whole job can
// run before trained weights exist.
// Usage: write_untrained_checkpoint <configuration.yaml> <checkpoint>

#include "models/roformer/RoformerFactory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace
{
// The script walks the manifest and the raw float file in step: each line holds a name and its
// dimensions, whose product says how many floats to take next. A name without dimensions takes one
// float and becomes a scalar. clone() gives each entry its own storage instead of a view of the
// whole file.
const char* saveScript = R"PY(
import collections, sys, torch
manifest, blob, out = sys.argv[1:4]
flat = torch.frombuffer(bytearray(open(blob, "rb").read()), dtype=torch.float32)
state, offset = collections.OrderedDict(), 0
for line in open(manifest):
    name, *dims = line.split()
    shape = [int(d) for d in dims]
    count = 1
    for d in shape:
        count *= d
    state[name] = flat[offset:offset + count].clone().reshape(shape)
    offset += count
torch.save(state, out)
)PY";
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: write_untrained_checkpoint <configuration.yaml> <checkpoint>\n";
        return 2;
    }
    try
    {
        // Seeded before the network is built, because construction draws the weights; repeated
        // runs then start from the same random sequence.
        torch::manual_seed(1);
        const auto config = YAML::LoadFile(argv[1]);
        auto network = pexora::buildBsRoformerModel(config["model"]);

        const std::filesystem::path out(argv[2]);
        const auto manifest = out.string() + ".manifest";
        const auto blob = out.string() + ".bin";
        const auto script = out.string() + ".py";
        {
            // Both streams live in this inner block, so they are flushed and closed before the
            // interpreter reads the files.
            std::ofstream names(manifest), values(blob, std::ios::binary);
            const auto write = [&](const std::string& name, const torch::Tensor& tensor) {
                // The data is written as numel() consecutive floats, so strides must be packed and
                // the type must match the script's float32.
                const auto t = tensor.detach().to(torch::kFloat32).contiguous();
                names << name;
                for (auto d : t.sizes())
                    names << ' ' << d;
                names << '\n';
                values.write(static_cast<const char*>(t.data_ptr()), (std::streamsize)(t.numel() * sizeof(float)));
            };
            for (const auto& item : network->named_parameters())
                write(item.key(), item.value());
            for (const auto& item : network->named_buffers())
                write(item.key(), item.value());
            std::ofstream(script) << saveScript;
        }
        const auto command =
            "/usr/bin/python3.11 -I '" + script + "' '" + manifest + "' '" + blob + "' '" + out.string() + "'";
        const int status = std::system(command.c_str());
        // The status is kept first, so the intermediate files go whether the script succeeded or
        // failed.
        std::filesystem::remove(manifest);
        std::filesystem::remove(blob);
        std::filesystem::remove(script);
        return status == 0 ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
