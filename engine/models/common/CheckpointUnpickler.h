#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <torch/torch.h>

namespace caffe2::serialize
{
class PyTorchStreamReader;
}

namespace pexora
{
// A checkpoint that cannot be read; the loader adds the file's name.
class CheckpointError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One value of a torch.save pickle. Objects the reader does not know
// (optimiser settings, argparse namespaces, ...) are Opaque, so a checkpoint
// with such extras still yields its weights.
struct PickleValue;
using PickleRef = std::shared_ptr<PickleValue>;

struct PickleValue
{
    enum class Kind
    {
        None,
        Bool,
        Int,
        Float,
        Text,
        Bytes,
        Tuple,
        List,
        Dict,
        Global,
        Storage,
        Tensor,
        Opaque
    };
    Kind kind = Kind::None;
    bool flag = false;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;                                     // Text, Bytes, Global ("module.name"), Opaque (type name)
    std::vector<PickleRef> items;                         // Tuple, List
    std::vector<std::pair<PickleRef, PickleRef>> entries; // Dict
    torch::Tensor tensor;                                 // Storage (flat), Tensor
};

// Runs the pickle program `data` (an archive's data.pkl) with the subset of
// Python's pickle machine that torch.save output needs; tensor storages are
// read from `archive`. Throws CheckpointError on data it cannot read.
PickleRef unpickleCheckpoint(const char* data, size_t size, caffe2::serialize::PyTorchStreamReader& archive);
}
