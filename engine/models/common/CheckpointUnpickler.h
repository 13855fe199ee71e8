#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <torch/torch.h>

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
// with such extras still yields its weights. Storages and tensors are only
// declared here: no storage is read while the pickle runs.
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
    bool flag = false;   // Bool; Tensor: reaches an element twice
    int64_t integer = 0; // Int; Storage: element count; Tensor: storage offset
    double real = 0.0;
    std::string text;                                     // Text, Bytes, Global ("module.name"), Opaque (type name),
                                                          // Storage (its record's key)
    std::vector<PickleRef> items;                         // Tuple, List; Tensor: its storage
    std::vector<std::pair<PickleRef, PickleRef>> entries; // Dict
    c10::ScalarType scalarType = c10::kFloat;             // Storage, Tensor
    std::vector<int64_t> sizes, strides;                  // Tensor
    int64_t depth = 1;                                    // levels of values from this one down

    PickleValue() = default;
    PickleValue(const PickleValue&) = delete;
    PickleValue& operator=(const PickleValue&) = delete;
    // Takes its values apart in a loop: a deep tree never recurses.
    ~PickleValue();

    int64_t elementCount() const; // Tensor
};

// How deep a checkpoint's values may nest: the layouts read here (a dict of
// tensors, one wrapped under "state_dict" beside training extras) need far
// fewer levels.
inline constexpr int64_t maxPickleNesting = 32;

// Runs the pickle program `data` (an archive's data.pkl) with the subset of
// Python's pickle machine that torch.save output needs; nothing it names is
// ever called. Throws CheckpointError on data it cannot read, on any other
// opcode, and on values nested deeper than maxPickleNesting.
PickleRef unpickleCheckpoint(const char* data, size_t size);
}
