#include "models/common/CheckpointLoader.h"

#include "models/common/CheckpointUnpickler.h"
#include "models/common/ShapeText.h"
#include "models/common/SeparationNetwork.h"

#include <caffe2/serialize/inline_container.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace pexora
{
namespace
{
const PickleValue* lookup(const PickleValue& dict, const std::string& key)
{
    for (const auto& [k, value] : dict.entries)
        if (k->kind == PickleValue::Kind::Text && k->text == key)
            return value.get();
    return nullptr;
}

CheckpointTensors weightsOf(const PickleValue& root, const torch::Device& device)
{
    if (root.kind != PickleValue::Kind::Dict)
        throw CheckpointError("the checkpoint holds no dict of tensors");
    const PickleValue* dict = &root;
    if (const auto* wrapped = lookup(root, "state_dict");
        wrapped != nullptr && wrapped->kind == PickleValue::Kind::Dict)
        dict = wrapped;
    CheckpointTensors out;
    for (const auto& [key, value] : dict->entries)
    {
        if (key->kind != PickleValue::Kind::Text)
            throw CheckpointError("the checkpoint's weights have a key that is not text");
        if (value->kind != PickleValue::Kind::Tensor)
            throw CheckpointError("checkpoint entry '" + key->text + "' is not a tensor");
        out[key->text] = value->tensor.contiguous().to(device);
    }
    return out;
}

CheckpointTensors readArchive(caffe2::serialize::PyTorchStreamReader& archive, const torch::Device& device)
{
    if (!archive.hasRecord("data.pkl"))
        throw CheckpointError("no data.pkl in the archive");
    auto [data, size] = archive.getRecord("data.pkl");
    const auto root = unpickleCheckpoint(static_cast<const char*>(data.get()), size, archive);
    return weightsOf(*root, device);
}

CheckpointTensors readFrom(const std::string& origin, const torch::Device& device,
                           const std::function<std::unique_ptr<caffe2::serialize::PyTorchStreamReader>()>& open)
{
    try
    {
        auto archive = open();
        return readArchive(*archive, device);
    }
    catch (const CheckpointError& e)
    {
        throw std::runtime_error("cannot read checkpoint " + origin + ": " + e.what());
    }
    catch (const c10::Error& e)
    {
        throw std::runtime_error("cannot read checkpoint " + origin + ": not a PyTorch zip checkpoint ("
                                 + e.what_without_backtrace() + ")");
    }
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}
}

CheckpointTensors readCheckpointBytes(const std::string& bytes, const std::string& origin, const torch::Device& device)
{
    std::istringstream stream(bytes);
    return readFrom(origin, device, [&] { return std::make_unique<caffe2::serialize::PyTorchStreamReader>(&stream); });
}

CheckpointTensors readCheckpoint(const std::string& path, const torch::Device& device)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open checkpoint " + path);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file.good() && !file.eof())
        throw std::runtime_error("cannot read checkpoint " + path);
    return readCheckpointBytes(content.str(), path, device);
}

void loadStateDict(torch::nn::Module& model, const CheckpointTensors& weights, const std::vector<std::string>& notSaved)
{
    std::vector<std::pair<std::string, torch::Tensor>> targets;
    const std::set<std::string> skipped(notSaved.begin(), notSaved.end());
    for (const auto& item : model.named_parameters(true))
        if (skipped.count(item.key()) == 0)
            targets.emplace_back(item.key(), item.value());
    for (const auto& item : model.named_buffers(true))
        if (skipped.count(item.key()) == 0)
            targets.emplace_back(item.key(), item.value());

    std::vector<std::string> missing, misshaped, unexpected, differing;
    std::set<std::string> known;
    if (const auto* network = dynamic_cast<const SeparationNetwork*>(&model))
        for (const auto& [name, computed] : network->derivedTensors())
        {
            known.insert(name);
            const auto found = weights.find(name);
            if (found == weights.end())
                continue;
            const auto stored = found->second.to(torch::kCPU);
            if (stored.sizes() != computed.sizes()
                || !torch::equal(stored.to(torch::kDouble), computed.to(torch::kCPU, torch::kDouble)))
                differing.push_back(name);
        }
    for (const auto& [name, target] : targets)
    {
        known.insert(name);
        auto found = weights.find(name);
        if (found == weights.end())
            missing.push_back(name);
        else if (found->second.sizes() != target.sizes())
            misshaped.push_back(name + " (checkpoint " + shapeText(found->second.sizes()) + ", model "
                                + shapeText(target.sizes()) + ")");
    }
    for (const auto& [name, tensor] : weights)
        if (known.count(name) == 0)
            unexpected.push_back(name);

    if (!differing.empty())
        throw std::runtime_error("checkpoint was saved for other model options: its " + joined(differing)
                                 + " differ from the values computed from the configuration");
    if (!missing.empty() || !unexpected.empty() || !misshaped.empty())
    {
        std::string msg = "checkpoint does not fit the model:";
        if (!missing.empty())
            msg += " missing keys: " + joined(missing) + ";";
        if (!unexpected.empty())
            msg += " unexpected keys: " + joined(unexpected) + ";";
        if (!misshaped.empty())
            msg += " mis-shaped keys: " + joined(misshaped) + ";";
        msg.pop_back();
        throw std::runtime_error(msg);
    }

    torch::NoGradGuard noGrad;
    for (auto& [name, target] : targets)
        target.copy_(weights.at(name));
}

void loadCheckpoint(torch::nn::Module& model, const std::string& path)
{
    auto device = torch::Device(torch::kCPU);
    for (const auto& p : model.parameters(true))
    {
        device = p.device();
        break;
    }
    loadStateDict(model, readCheckpoint(path, device));
}
}
