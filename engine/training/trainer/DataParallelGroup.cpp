// The Gloo process group is compiled into Debian's libtorch; its header is gated on this.
#define USE_C10D_GLOO 1
#include "training/trainer/DataParallelGroup.h"

#include <torch/csrc/distributed/c10d/FileStore.hpp>
#include <torch/csrc/distributed/c10d/PrefixStore.hpp>
#include <torch/csrc/distributed/c10d/ProcessGroupGloo.hpp>
#include <torch/csrc/distributed/c10d/TCPStore.hpp>

#include <stdexcept>

namespace pexora
{
namespace
{
// Flattens tensors into one buffer so a step costs one collective, not one per parameter.
torch::Tensor flatten(const std::vector<torch::Tensor>& tensors)
{
    // One tensor of 6 values and one of 4 become a 10-value buffer. Values travel as float32
    // whatever type the tensors have, and the order of the list is the only record of which value
    // belongs where.
    std::vector<torch::Tensor> flat;
    flat.reserve(tensors.size());
    for (const auto& tensor : tensors)
        flat.push_back(tensor.detach().reshape(-1).to(torch::kFloat));
    return torch::cat(flat);
}

// Inverse of flatten: needs the same tensors in the same order. For 6 and 4 values, the first
// takes positions 0 to 5 and the second 6 to 9; copy_ converts back to each tensor's own type.
void unflatten(const torch::Tensor& buffer, const std::vector<torch::Tensor>& tensors)
{
    // Autograd refuses an in-place write to a leaf that requires a gradient, which is what
    // parameters are.
    torch::NoGradGuard noGradient;
    int64_t offset = 0;
    for (const auto& tensor : tensors)
    {
        const auto count = tensor.numel();
        tensor.copy_(buffer.narrow(0, offset, count).view_as(tensor));
        offset += count;
    }
}
}

std::pair<std::string, uint16_t> parseMasterAddress(const std::string& text)
{
    // The last colon is the split, so the colons inside a bracketed IPv6 host stay with the host.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 300)
        throw std::invalid_argument("--master must be ADDR:PORT, not \"" + text.substr(0, 80) + "\"");
    std::string host = text.substr(0, colon);
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto portText = text.substr(colon + 1);
    // Digits only and at most five of them, so std::stol can neither throw nor overflow; 70000
    // gets past this and fails the range check below.
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5)
        throw std::invalid_argument("--master: the port must be a number from 1 to 65535");
    const auto port = std::stol(portText);
    if (port < 1 || port > 65535)
        throw std::invalid_argument("--master: the port must be a number from 1 to 65535");
    return { host, static_cast<uint16_t>(port) };
}

DataParallelGroup::DataParallelGroup(const DataParallelOptions& options)
    : worldSize(options.world_size), rankIndex(options.rank)
{
    if (worldSize < 1 || worldSize > 1024)
        throw std::invalid_argument("--world-size must be 1 to 1024");
    if (rankIndex < 0 || rankIndex >= worldSize)
        throw std::invalid_argument("--rank must be 0 to " + std::to_string(worldSize - 1));
    // With one process the group stays null, and the collectives below return at once: sums leave
    // their tensors alone, any gives back its argument and agree is true.
    if (worldSize == 1)
        return;
    c10::intrusive_ptr<c10d::Store> store;
    std::string deviceHost = "127.0.0.1";
    // The rendezvous file wins when both it and a master address are given, and leaves deviceHost
    // at loopback.
    if (!options.rendezvous_file.empty())
        store = c10::make_intrusive<c10d::FileStore>(options.rendezvous_file.string(), worldSize);
    else
    {
        if (options.master.empty())
            throw std::invalid_argument("a run over several processes needs --master ADDR:PORT");
        const auto [host, port] = parseMasterAddress(options.master);
        c10d::TCPStoreOptions storeOptions;
        storeOptions.port = port;
        // Rank 0 hosts the store and the other ranks connect to it.
        storeOptions.isServer = rankIndex == 0;
        storeOptions.numWorkers = worldSize;
        storeOptions.timeout = options.timeout;
        store = c10::make_intrusive<c10d::TCPStore>(host, storeOptions);
        // Peers on other hosts cannot reach a loopback device, so any other host name clears
        // deviceHost and Gloo picks its default device.
        if (host != "127.0.0.1" && host != "localhost" && host != "::1")
            deviceHost.clear();
    }
    auto glooOptions = c10d::ProcessGroupGloo::Options::create(options.timeout);
    glooOptions->devices.push_back(deviceHost.empty() ? c10d::ProcessGroupGloo::createDefaultDevice()
                                                      : c10d::ProcessGroupGloo::createDeviceForHostname(deviceHost));
    glooOptions->threads = 2;
    auto prefixed = c10::make_intrusive<c10d::PrefixStore>("vorami", store);
    group = std::make_shared<c10d::ProcessGroupGloo>(prefixed, rankIndex, worldSize, glooOptions);
}

DataParallelGroup::~DataParallelGroup() = default;

void DataParallelGroup::sum(const std::vector<torch::Tensor>& tensors)
{
    if (!group || tensors.empty())
        return;
    std::vector<torch::Tensor> buffer { flatten(tensors) };
    // The reduction works in place on the flat copy; the tensors change only in unflatten, after
    // wait has returned without throwing.
    group->allreduce(buffer)->wait();
    unflatten(buffer.front(), tensors);
}

void DataParallelGroup::sumGradients(const std::vector<torch::Tensor>& parameters)
{
    if (!group)
        return;
    // A process whose share left a parameter untouched still adds its zeros,
    // so every process hands the collective the same buffer.
    std::vector<torch::Tensor> gradients;
    for (const auto& parameter : parameters)
        if (parameter.requires_grad())
        {
            if (!parameter.grad().defined())
                parameter.mutable_grad() = torch::zeros_like(parameter);
            // This handle shares the parameter's gradient storage, so the sums land in the
            // gradients themselves.
            gradients.push_back(parameter.mutable_grad());
        }
    sum(gradients);
}

void DataParallelGroup::broadcastFromWriter(const std::vector<torch::Tensor>& tensors)
{
    if (!group || tensors.empty())
        return;
    std::vector<torch::Tensor> buffer { flatten(tensors) };
    group->broadcast(buffer)->wait();
    unflatten(buffer.front(), tensors);
}

bool DataParallelGroup::agree(const std::vector<torch::Tensor>& tensors)
{
    if (!group || tensors.empty())
        return true;
    const auto own = flatten(tensors);
    // The broadcast overwrites its buffer on the other ranks, so it gets a clone and `own` keeps
    // this process's values for the comparison.
    std::vector<torch::Tensor> writers { own.clone() };
    group->broadcast(writers)->wait();
    // A mismatch on one process reaches the others through any, which is itself a collective, so
    // each process has to call agree together. A NaN compares unequal and makes the answer false.
    return !any(!torch::equal(own, writers.front()));
}

bool DataParallelGroup::any(bool value)
{
    if (!group)
        return value;
    auto flag = torch::tensor({ value ? 1.0f : 0.0f });
    // The list holds a handle to the same storage, so `flag` receives the sum: 3 processes of 4
    // saying true give 3.0.
    sum({ flag });
    return flag.item<float>() > 0.0f;
}
}
