/*
 * Gets weights out of a torch.save archive, either as a map of tensors or straight into a model.
 * The archive's data.pkl is unpickled into declarations of names, shapes and storages, and tensor
 * data is read later, by name. Loading into a model keeps a fixed order: names and shapes are
 * compared, the declared storage is held against a limit, the data is read, and the copy into
 * parameters and buffers comes last. Files are read whole into memory and then take the same route
 * as bytes.
 */
#include "models/common/CheckpointLoader.h"

#include "models/common/CheckpointArchive.h"
#include "models/common/CheckpointUnpickler.h"
#include "models/common/ConfigurationBudget.h"
#include "models/common/SeparationNetwork.h"
#include "models/common/ShapeText.h"

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace pexora
{
namespace
{
// A state dict's pickle is a small share of its checkpoint.
constexpr uint64_t maxPickleBytes = uint64_t(64) << 20;
// Names a mismatch report lists of each kind.
constexpr size_t listedNames = 5;

// Returns the first entry whose key is this text, or nullptr. Keys of other kinds are passed over.
// The pointer stays valid only as long as the dict does.
const PickleValue* lookup(const PickleValue& dict, const std::string& key)
{
    for (const auto& [k, value] : dict.entries)
        if (k->kind == PickleValue::Kind::Text && k->text == key)
            return value.get();
    return nullptr;
}

// A checkpoint's declared tensors by name, read from its archive only on request.
class OpenCheckpoint
{
public:
    // The archive keeps a reference to `bytes`, so the string must outlive this object.
    // Construction reads only the pickle; tensor data waits for read().
    explicit OpenCheckpoint(const std::string& bytes) : archive(bytes)
    {
        const auto* pickle = archive.find("data.pkl");
        if (pickle == nullptr)
            throw CheckpointError("no data.pkl in the archive");
        // The size comes from the zip directory, so an oversized pickle is refused before it is
        // inflated. The limit is 64 * 1048576 = 67108864 bytes.
        if (pickle->size > maxPickleBytes)
            throw CheckpointError("its data.pkl declares " + byteFigure(static_cast<int64_t>(pickle->size))
                                  + ", more than a state dict needs");
        auto [data, size] = archive.read("data.pkl", pickle->size);
        root = unpickleCheckpoint(static_cast<const char*>(data.get()), size);
        if (root->kind != PickleValue::Kind::Dict)
            throw CheckpointError("the checkpoint holds no dict of tensors");
        const PickleValue* dict = root.get();
        // Only a dict counts as the wrapper: a tensor that happens to be named "state_dict" leaves
        // the outer dict in use.
        if (const auto* wrapped = lookup(*root, "state_dict");
            wrapped != nullptr && wrapped->kind == PickleValue::Kind::Dict)
            dict = wrapped;
        for (const auto& [key, value] : dict->entries)
        {
            if (key->kind != PickleValue::Kind::Text)
                throw CheckpointError("the checkpoint's weights have a key that is not text");
            if (value->kind != PickleValue::Kind::Tensor)
                throw CheckpointError("checkpoint entry '" + key->text + "' is not a tensor");
            // These pointers lead into the tree that `root` owns, so `root` must be kept as long
            // as `tensors` is used.
            tensors[key->text] = value.get();
        }
    }

    // Refuses reading more than `limitBytes` of storage for `names`, or a
    // tensor among them that reaches one element twice.
    void checkReads(const std::vector<std::string>& names, int64_t limitBytes) const
    {
        std::set<const PickleValue*> seen;
        int64_t total = 0;
        for (const auto& name : names)
        {
            const auto* t = tensors.at(name);
            if (t->flag)
                throw CheckpointError("tensor " + name
                                      + " overlaps itself in its storage (a stride reaches one "
                                        "element twice)");
            const auto* storage = t->items.at(0).get();
            // Tensors that share a storage are charged for it once, and for the whole of it,
            // because read() fetches whole storages. Two views of one storage of 1000 float32
            // elements add 4000 bytes, not 8000.
            if (seen.insert(storage).second)
                total = ConfigurationBudget::plus(
                    total, ConfigurationBudget::times(storage->integer, c10::elementSize(storage->scalarType)));
        }
        if (total > limitBytes)
            throw CheckpointError("its tensors declare " + byteFigure(total) + " of storage, more than the "
                                  + byteFigure(limitBytes) + " the model's weights can take");
    }

    // Returns a view into the tensor's storage, which is fetched on first use and then kept under
    // its key. Tensors that share a storage therefore share memory here too. The name must be one
    // of `tensors`, or `at` throws.
    torch::Tensor read(const std::string& name)
    {
        const auto* t = tensors.at(name);
        const auto* storage = t->items.at(0).get();
        // An empty tensor needs no data, so its storage record is not even looked up.
        if (t->elementCount() == 0)
            return torch::empty(t->sizes, torch::TensorOptions().dtype(t->scalarType));
        // A key seen for the first time gets an undefined tensor, which marks the storage as not
        // yet read.
        auto& flat = storages[storage->text];
        if (!flat.defined())
        {
            const auto itemSize = static_cast<uint64_t>(c10::elementSize(storage->scalarType));
            auto [data, bytes] =
                archive.read("data/" + storage->text, static_cast<uint64_t>(storage->integer) * itemSize);
            // from_blob doesn't own its memory, so the deleter holds the data until the last view
            // is gone. The shared_ptr is needed because the deleter is kept in a std::function,
            // which must be copyable, while a DataPtr can only be moved.
            auto owner = std::make_shared<at::DataPtr>(std::move(data));
            flat = torch::from_blob(
                owner->get(), { storage->integer }, [owner](void*) mutable { owner.reset(); },
                torch::TensorOptions().dtype(storage->scalarType));
        }
        // Strides and offset count elements, not bytes. With sizes {2, 3}, strides {3, 1} and
        // offset 6, element [1][2] is number 6 + 3 + 2 = 11 of the storage.
        return flat.as_strided(t->sizes, t->strides, t->integer);
    }

    std::map<std::string, const PickleValue*> tensors;

private:
    CheckpointArchive archive;
    PickleRef root;
    std::map<std::string, torch::Tensor> storages;
};

std::string listed(const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < names.size() && i < listedNames; ++i)
        out += (out.empty() ? "" : ", ") + names[i];
    // Seven names come out as the first five followed by " and 2 more".
    if (names.size() > listedNames)
        out += " and " + std::to_string(names.size() - listedNames) + " more";
    return out;
}

// A separation network's derived tables differ from the stored ones.
std::string savedForOtherOptions(const std::vector<std::string>& differing)
{
    return "checkpoint was saved for other model options: its " + listed(differing)
           + " differ from the values computed from the configuration";
}

// What a model needs from a checkpoint: its parameters and buffers (less
// `notSaved`) to copy, and a separation network's derived tables to compare.
struct ModelEntries
{
    std::vector<std::pair<std::string, torch::Tensor>> targets;
    std::vector<std::pair<std::string, torch::Tensor>> derived;
};

// The collected tensors are handles to the model's own memory, so copying into a target later
// changes the model itself. Names in `notSaved` are left out of the targets and thus keep their
// values.
ModelEntries modelEntries(torch::nn::Module& model, const std::vector<std::string>& notSaved)
{
    ModelEntries e;
    const std::set<std::string> skipped(notSaved.begin(), notSaved.end());
    for (const auto& item : model.named_parameters(true))
        if (skipped.count(item.key()) == 0)
            e.targets.emplace_back(item.key(), item.value());
    for (const auto& item : model.named_buffers(true))
        if (skipped.count(item.key()) == 0)
            e.targets.emplace_back(item.key(), item.value());
    if (const auto* network = dynamic_cast<const SeparationNetwork*>(&model))
        e.derived = network->derivedTensors();
    return e;
}

// Refuses, with counts and a few names of each kind, a checkpoint whose
// names or shapes differ from the model's.
template <typename ShapeOf>
void checkFit(const ModelEntries& model, const std::vector<std::string>& stored, ShapeOf&& storedShape)
{
    std::vector<std::string> missing, misshaped, unexpected, differing;
    std::set<std::string> known;
    const std::set<std::string> present(stored.begin(), stored.end());
    // Derived tables go first, so one with another shape is reported as a sign of other model
    // options rather than listed among the mis-shaped keys. A table the checkpoint lacks is no
    // error.
    for (const auto& [name, computed] : model.derived)
    {
        known.insert(name);
        if (present.count(name) != 0 && storedShape(name).first != computed.sizes().vec())
            differing.push_back(name);
    }
    if (!differing.empty())
        throw std::runtime_error(savedForOtherOptions(differing));
    for (const auto& [name, target] : model.targets)
    {
        known.insert(name);
        if (present.count(name) == 0)
        {
            missing.push_back(name);
            continue;
        }
        const auto [sizes, type] = storedShape(name);
        // A floating-point target needs a floating-point source, of whatever width. A target of
        // another type accepts any stored type.
        const bool typeFits = !target.is_floating_point() || c10::isFloatingType(type);
        if (sizes != target.sizes().vec() || !typeFits)
            misshaped.push_back(name + " (checkpoint " + shapeText(sizes)
                                + (typeFits ? "" : " " + std::string(c10::toString(type))) + ", model "
                                + shapeText(target.sizes()) + ")");
    }
    // A `notSaved` name is not in `known` unless it is also a derived table, so a checkpoint that
    // does hold it is refused for an unexpected key.
    for (const auto& name : stored)
        if (known.count(name) == 0)
            unexpected.push_back(name);
    if (missing.empty() && unexpected.empty() && misshaped.empty())
        return;
    std::string msg = "checkpoint does not fit the model:";
    if (!missing.empty())
        msg += " " + std::to_string(missing.size()) + " missing keys: " + listed(missing) + ";";
    if (!unexpected.empty())
        msg += " " + std::to_string(unexpected.size()) + " unexpected keys: " + listed(unexpected) + ";";
    if (!misshaped.empty())
        msg += " " + std::to_string(misshaped.size()) + " mis-shaped keys: " + listed(misshaped) + ";";
    // Drops the semicolon after the last group; at least one group was added, or the function
    // would have returned above.
    msg.pop_back();
    throw std::runtime_error(msg);
}

// Compares the derived tables, then copies every target: nothing is copied
// when anything differs.
void copyInto(const ModelEntries& model, const std::function<torch::Tensor(const std::string&)>& value,
              const std::set<std::string>& stored)
{
    std::vector<std::string> differing;
    for (const auto& [name, computed] : model.derived)
    {
        if (stored.count(name) == 0)
            continue;
        const auto saved = value(name).to(torch::kCPU);
        // Both sides are widened to double so that their types match. The comparison is exact,
        // with no tolerance.
        if (!torch::equal(saved.to(torch::kDouble), computed.to(torch::kCPU, torch::kDouble)))
            differing.push_back(name);
    }
    if (!differing.empty())
        throw std::runtime_error(savedForOtherOptions(differing));
    // All values are read before the first copy, so a record that fails to read leaves the model
    // unchanged.
    std::vector<torch::Tensor> values;
    for (const auto& [name, target] : model.targets)
        values.push_back(value(name));
    // Autograd refuses an in-place change to a leaf that requires gradients, which trainable
    // parameters are.
    torch::NoGradGuard noGrad;
    for (size_t i = 0; i < model.targets.size(); ++i)
        model.targets[i].second.copy_(values[i]);
}

template <typename Body>
auto withOrigin(const std::string& origin, Body&& body)
{
    // Errors from reading the archive are rethrown with the checkpoint's origin. The plain
    // std::runtime_error that checkFit and copyInto throw for a mismatch matches neither handler
    // and passes through as it is.
    try
    {
        return body();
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

// An empty file gives an empty string, which the archive then refuses as too short.
std::string fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open checkpoint " + path);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file.good() && !file.eof())
        throw std::runtime_error("cannot read checkpoint " + path);
    return std::move(content).str();
}
}

CheckpointTensors readCheckpointBytes(const std::string& bytes, const std::string& origin, const torch::Device& device)
{
    return withOrigin(origin, [&] {
        OpenCheckpoint checkpoint(bytes);
        std::vector<std::string> names;
        for (const auto& [name, t] : checkpoint.tensors)
            names.push_back(name);
        // Without a model to compare with, the budget bounds what is read.
        checkpoint.checkReads(names, 2 * parameterBudgetBytes);
        CheckpointTensors out;
        // contiguous() packs a strided view into row order. A tensor that is already packed and on
        // the device may remain a view; its storage's deleter keeps the data alive after
        // `checkpoint` is gone.
        for (const auto& name : names)
            out[name] = checkpoint.read(name).contiguous().to(device);
        return out;
    });
}

CheckpointTensors readCheckpoint(const std::string& path, const torch::Device& device)
{
    return readCheckpointBytes(fileBytes(path), path, device);
}

// The tensors are already in memory here, so there are no storage limits to check: names and
// shapes are compared, then the values are copied.
void loadStateDict(torch::nn::Module& model, const CheckpointTensors& weights, const std::vector<std::string>& notSaved)
{
    const auto entries = modelEntries(model, notSaved);
    std::vector<std::string> stored;
    std::set<std::string> storedSet;
    for (const auto& [name, tensor] : weights)
    {
        stored.push_back(name);
        storedSet.insert(name);
    }
    checkFit(entries, stored, [&](const std::string& name) {
        const auto& t = weights.at(name);
        return std::make_pair(t.sizes().vec(), t.scalar_type());
    });
    copyInto(
        entries, [&](const std::string& name) { return weights.at(name); }, storedSet);
}

void loadCheckpointBytes(torch::nn::Module& model, const std::string& bytes, const std::string& origin,
                         const std::vector<std::string>& notSaved)
{
    // Collected outside withOrigin, so an error from the model itself is not reported as a
    // checkpoint that can't be read.
    const auto entries = modelEntries(model, notSaved);
    withOrigin(origin, [&] {
        OpenCheckpoint checkpoint(bytes);
        std::vector<std::string> stored;
        std::set<std::string> storedSet;
        for (const auto& [name, t] : checkpoint.tensors)
        {
            stored.push_back(name);
            storedSet.insert(name);
        }
        // Names and shapes first, from the declarations alone.
        checkFit(entries, stored, [&](const std::string& name) {
            const auto* t = checkpoint.tensors.at(name);
            return std::make_pair(t->sizes, t->scalarType);
        });
        // Then what reading them costs: at most twice the model's own
        // tensors at their stored element size (a view may keep a larger
        // storage), and a little room for small tables.
        int64_t modelBytes = int64_t(1) << 20;
        // A target of 1000 elements stored as float16 adds 2 * 1000 * 2 = 4000 bytes, even if the
        // model keeps it as float32. Names the checkpoint lacks, such as absent derived tables,
        // add nothing.
        for (const auto& list : { entries.targets, entries.derived })
            for (const auto& [name, target] : list)
                if (storedSet.count(name))
                    modelBytes = ConfigurationBudget::plus(
                        modelBytes, ConfigurationBudget::times(
                                        2 * target.numel(), c10::elementSize(checkpoint.tensors.at(name)->scalarType)));
        // Must follow checkFit, which has made sure by now that each stored name belongs to the
        // model and so has its share in the limit.
        checkpoint.checkReads(stored, modelBytes);
        copyInto(
            entries, [&](const std::string& name) { return checkpoint.read(name); }, storedSet);
    });
}

void loadCheckpoint(torch::nn::Module& model, const std::string& path, const std::vector<std::string>& notSaved)
{
    // The temporary string lives until the call returns, which is as long as the archive inside
    // refers to it.
    loadCheckpointBytes(model, fileBytes(path), path, notSaved);
}
}
