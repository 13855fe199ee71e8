#pragma once

#include <torch/torch.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace c10d
{
class ProcessGroup;
}

namespace pexora
{
// Where the processes of one data-parallel run meet.
struct DataParallelOptions
{
    int world_size = 1; // processes in the run (1: no group)
    int rank = 0;       // this process, 0 to world_size - 1; rank 0 writes the run
    // "ADDR:PORT" of rank 0's rendezvous store, for processes on several hosts
    // (a trusted network: the store takes any peer that reaches it).
    std::string master;
    // For processes on one host instead: a rendezvous file (no listening
    // socket but the loopback one the collectives use).
    std::filesystem::path rendezvous_file;
    std::chrono::milliseconds timeout { std::chrono::minutes(10) };
};

// Parses "ADDR:PORT" (a host name, an IPv4 address or a bracketed IPv6 one);
// throws std::invalid_argument with a plain message otherwise.
std::pair<std::string, uint16_t> parseMasterAddress(const std::string& text);

// The processes of one data-parallel training run, over c10d's Gloo process
// group: every process computes the gradients of its share of the global
// batch, and the sums make each process's parameters take the same step.
class DataParallelGroup
{
public:
    explicit DataParallelGroup(const DataParallelOptions& options);
    ~DataParallelGroup();
    DataParallelGroup(const DataParallelGroup&) = delete;
    DataParallelGroup& operator=(const DataParallelGroup&) = delete;

    int rank() const { return rankIndex; }
    int size() const { return worldSize; }
    bool writes() const { return rankIndex == 0; }

    // Sums the tensors over the processes, in place (one collective for all).
    void sum(const std::vector<torch::Tensor>& tensors);
    // Sums the gradients of the trainable parameters (a missing one counts as zeros).
    void sumGradients(const std::vector<torch::Tensor>& parameters);
    // Gives every process rank 0's values, in place.
    void broadcastFromWriter(const std::vector<torch::Tensor>& tensors);
    // True on every process when any process says true.
    bool any(bool value);
    // True on every process when every process holds rank 0's values exactly.
    bool agree(const std::vector<torch::Tensor>& tensors);

private:
    int worldSize;
    int rankIndex;
    std::shared_ptr<c10d::ProcessGroup> group;
};
}
