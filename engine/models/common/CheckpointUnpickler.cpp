/*
 * Runs a pickle byte stream on a small stack machine and returns the tree of PickleValue nodes it
 * builds. unpickleCheckpoint() makes one Unpickler for one run(): opcodes read their operands from
 * the bytes, then push, pop or group values on a stack, with marks noting where a group began and
 * a memo sharing earlier values. Persistent ids become Storage nodes, and reduce() checks a
 * tensor's layout against its storage before it makes the Tensor node. Python callables are
 * matched by name only. Data that breaks the machine's rules ends the run with a CheckpointError.
 */
#include "models/common/CheckpointUnpickler.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <unordered_map>

namespace pexora
{
// Children move onto a heap-held list instead of being destroyed by nested calls, so the call
// stack stays flat however long the chain is. A child held elsewhere is only released here: if two
// entries share a tuple, the first release leaves it whole and the last one takes it apart.
PickleValue::~PickleValue()
{
    std::vector<PickleRef> pending;
    auto takeChildren = [&pending](PickleValue& v) {
        for (auto& item : v.items)
            pending.push_back(std::move(item));
        v.items.clear();
        for (auto& [key, value] : v.entries)
        {
            pending.push_back(std::move(key));
            pending.push_back(std::move(value));
        }
        v.entries.clear();
    };
    takeChildren(*this);
    while (!pending.empty())
    {
        PickleRef next = std::move(pending.back());
        pending.pop_back();
        // The last owner empties it first, so its own destructor finds no children.
        if (next && next.use_count() == 1)
            takeChildren(*next);
    }
}

int64_t PickleValue::elementCount() const
{
    // Starts at 1 so that a tensor without axes counts one element; a size of 0 makes the whole
    // count 0.
    int64_t n = 1;
    for (const auto s : sizes)
        n *= s;
    return n;
}

namespace
{
// Values one pickle may create: a state dict of a hundred thousand tensors
// needs about a tenth of it.
constexpr size_t maxPickleValues = size_t(1) << 21;
constexpr size_t maxTensorDims = 16;

struct StorageType
{
    const char* name;
    c10::ScalarType type;
};

// persistentLoad() looks a storage's type up here by the full "module.name" text that pushGlobal()
// builds; a name that is missing stops the load.
constexpr StorageType storageTypes[] = {
    { "torch.FloatStorage", c10::kFloat },
    { "torch.DoubleStorage", c10::kDouble },
    { "torch.HalfStorage", c10::kHalf },
    { "torch.BFloat16Storage", c10::kBFloat16 },
    { "torch.LongStorage", c10::kLong },
    { "torch.IntStorage", c10::kInt },
    { "torch.ShortStorage", c10::kShort },
    { "torch.CharStorage", c10::kChar },
    { "torch.ByteStorage", c10::kByte },
    { "torch.BoolStorage", c10::kBool },
    { "torch.ComplexFloatStorage", c10::kComplexFloat },
    { "torch.ComplexDoubleStorage", c10::kComplexDouble },
};

// One-shot machine: cursor, stack, memo and caches are not reset, so each pickle needs its own
// instance. The bytes are borrowed and must outlive run(); text is copied out, so the returned
// tree does not need them.
class Unpickler
{
public:
    Unpickler(const char* data, size_t size) : p(data), end(data + size) {}

    // Leaves only through STOP or an exception. Bytes that end without STOP fail in byte(), and
    // opcodes that take a fixed number of values leave the underflow check to the helper they
    // call.
    PickleRef run()
    {
        while (true)
        {
            const uint8_t op = byte();
            switch (op)
            {
                case 0x80: byte(); break;  // PROTO
                case 0x95: take(8); break; // FRAME
                case '.': return pop();    // STOP
                case '(': marks.push_back(stack.size()); break;
                case 'N': stack.push_back(make(PickleValue::Kind::None)); break;
                case 0x88: pushBool(true); break;
                case 0x89: pushBool(false); break;
                // The cast to 32 bits keeps the sign: ff ff ff ff becomes -1. The one- and
                // two-byte forms below are unsigned, so ff becomes 255.
                case 'J': pushInt(static_cast<int32_t>(little(4))); break;
                case 'K': pushInt(static_cast<int64_t>(little(1))); break;
                case 'M': pushInt(static_cast<int64_t>(little(2))); break;
                case 0x8a: pushLong(little(1)); break;
                case 0x8b: pushLong(little(4)); break;
                case 'G': pushFloat(); break;
                case 'X': pushText(PickleValue::Kind::Text, little(4)); break;
                case 0x8c: pushText(PickleValue::Kind::Text, little(1)); break;
                case 0x8d: pushText(PickleValue::Kind::Text, little(8)); break;
                case 'T': pushText(PickleValue::Kind::Bytes, little(4)); break;
                case 'U': pushText(PickleValue::Kind::Bytes, little(1)); break;
                case 'B': pushText(PickleValue::Kind::Bytes, little(4)); break;
                case 'C': pushText(PickleValue::Kind::Bytes, little(1)); break;
                case 0x8e: pushText(PickleValue::Kind::Bytes, little(8)); break;
                case ')': stack.push_back(make(PickleValue::Kind::Tuple)); break;
                case ']': stack.push_back(make(PickleValue::Kind::List)); break;
                case '}': stack.push_back(make(PickleValue::Kind::Dict)); break;
                // A set is kept as a List, because appendItems() fills no other kind; repeated
                // members are not merged.
                case 0x8f: stack.push_back(make(PickleValue::Kind::List)); break; // EMPTY_SET
                case 't': pushSequence(PickleValue::Kind::Tuple, popMark()); break;
                case 'l':
                case 0x91: pushSequence(PickleValue::Kind::List, popMark()); break; // LIST, FROZENSET
                // With too few values the subtraction wraps to a huge index, which checkStart()
                // refuses: an empty stack gives the largest size_t, far above 0.
                case 0x85: pushSequence(PickleValue::Kind::Tuple, stack.size() - 1); break;
                case 0x86: pushSequence(PickleValue::Kind::Tuple, stack.size() - 2); break;
                case 0x87: pushSequence(PickleValue::Kind::Tuple, stack.size() - 3); break;
                case 'd': makeDict(); break;
                case 'a': appendItems(stack.size() - 1); break;
                case 'e':
                case 0x90: appendItems(popMark()); break; // APPENDS, ADDITEMS
                case 's': setItems(stack.size() - 2); break;
                case 'u': setItems(popMark()); break;
                // The memo shares the value and does not copy it, so a list stored while empty is
                // seen filled by a later get.
                case 'q': memo[little(1)] = top(); break;
                case 'r': memo[little(4)] = top(); break;
                case 0x94: memo[memo.size()] = top(); break; // MEMOIZE
                case 'h': get(little(1)); break;
                case 'j': get(little(4)); break;
                case '0': pop(); break;
                case '1': stack.resize(popMark()); break;
                case '2': stack.push_back(top()); break;
                case 'c':
                {
                    // Two lines follow, module then name. The first is read in its own statement
                    // because the operands of + have no fixed order of evaluation.
                    const std::string module = line();
                    pushGlobal(module + "." + line());
                    break;
                }
                case 0x93: stackGlobal(); break;
                case 'R': reduce(); break;
                case 0x81: newObject(false); break;
                case 0x92: newObject(true); break;
                // Only the state goes; the object it belonged to stays on top of the stack.
                case 'b': pop(); break; // BUILD: object state is never needed here
                case 'Q': persistentLoad(); break;
                default:
                {
                    std::ostringstream msg;
                    msg << "unsupported pickle opcode 0x" << std::hex << static_cast<int>(op);
                    throw CheckpointError(msg.str());
                }
            }
        }
    }

private:
    const char* p;
    const char* end;
    std::vector<PickleRef> stack;
    std::vector<size_t> marks;
    std::unordered_map<uint64_t, PickleRef> memo;
    std::unordered_map<std::string, PickleRef> storages;
    std::unordered_map<const PickleValue*, std::unordered_map<std::string, size_t>> textKeys;
    size_t created = 0;

    // Each new node comes from here, so the limit covers them all: value 2097152 is made, the next
    // one throws. The count never goes down, so values popped again still use it up; a memo get
    // makes nothing and is not counted.
    PickleRef make(PickleValue::Kind kind)
    {
        if (++created > maxPickleValues)
            throw CheckpointError("the checkpoint's pickle holds more than " + std::to_string(maxPickleValues)
                                  + " values");
        auto v = std::make_shared<PickleValue>();
        v->kind = kind;
        return v;
    }
    // `parent` now holds `child`: its depth grows with it.
    static void nest(PickleValue& parent, const PickleValue& child)
    {
        // A fresh value has depth 1, so a list that takes in a tuple of integers reaches 3. The
        // maximum keeps the deepest child.
        parent.depth = std::max(parent.depth, child.depth + 1);
        if (parent.depth > maxPickleNesting)
            throw CheckpointError("the checkpoint's values nest deeper than " + std::to_string(maxPickleNesting)
                                  + " levels");
    }

    const char* take(size_t n)
    {
        // Compares with what is left rather than forming p + n, which could overflow for a huge n.
        // The cursor moves only after the check passes.
        if (static_cast<size_t>(end - p) < n)
            throw CheckpointError("truncated pickle data");
        const char* at = p;
        p += n;
        return at;
    }
    uint8_t byte() { return static_cast<uint8_t>(*take(1)); }
    // Lowest byte first: 01 02 gives 1 + 2 * 256 = 513. n must not exceed 8, or the shift would
    // leave the 64 bits.
    uint64_t little(size_t n)
    {
        const auto* b = reinterpret_cast<const uint8_t*>(take(n));
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(b[i]) << (8 * i);
        return v;
    }
    std::string line()
    {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (nl == nullptr)
            throw CheckpointError("truncated pickle data");
        std::string s(p, nl);
        p = nl + 1;
        return s;
    }
    PickleRef top()
    {
        if (stack.empty())
            throw CheckpointError("malformed pickle data (empty stack)");
        return stack.back();
    }
    PickleRef pop()
    {
        auto v = top();
        stack.pop_back();
        return v;
    }
    size_t popMark()
    {
        // A mark can lie above the stack when later pops took values from below it; callers rely
        // on a start no greater than the stack's size.
        if (marks.empty() || marks.back() > stack.size())
            throw CheckpointError("malformed pickle data (mark)");
        const size_t m = marks.back();
        marks.pop_back();
        return m;
    }
    void checkStart(size_t start)
    {
        if (start > stack.size())
            throw CheckpointError("malformed pickle data (stack underflow)");
    }
    void pushBool(bool b)
    {
        auto v = make(PickleValue::Kind::Bool);
        v->flag = b;
        stack.push_back(v);
    }
    void pushInt(int64_t i)
    {
        auto v = make(PickleValue::Kind::Int);
        v->integer = i;
        stack.push_back(v);
    }
    void pushLong(uint64_t n)
    {
        if (n > 8)
            throw CheckpointError("integer too large in pickle data");
        uint64_t raw = little(n);
        int64_t value = 0;
        if (n > 0)
        {
            // Moves the value's top bit to bit 63, then shifts back so that the sign fills the
            // upper bits. The byte ff has shift 56 and gives -1; ff 00 has shift 48 and gives 255.
            // n = 0 stays out because a shift by 64 is undefined.
            const int shift = static_cast<int>(64 - 8 * n);
            value = shift > 0 ? static_cast<int64_t>(raw << shift) >> shift : static_cast<int64_t>(raw);
        }
        pushInt(value);
    }
    void pushFloat()
    {
        uint64_t bits = 0;
        const auto* b = reinterpret_cast<const uint8_t*>(take(8));
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | b[i]; // big-endian
        double d;
        std::memcpy(&d, &bits, sizeof d);
        auto v = make(PickleValue::Kind::Float);
        v->real = d;
        stack.push_back(v);
    }
    void pushText(PickleValue::Kind kind, uint64_t n)
    {
        auto v = make(kind);
        // The length is checked against the remaining data before any text is allocated, so a huge
        // declared length throws instead of reserving memory.
        const char* at = take(n);
        v->text.assign(at, n);
        stack.push_back(v);
    }
    void pushSequence(PickleValue::Kind kind, size_t start)
    {
        checkStart(start);
        auto v = make(kind);
        v->items.assign(stack.begin() + static_cast<std::ptrdiff_t>(start), stack.end());
        for (const auto& item : v->items)
            nest(*v, *item);
        stack.resize(start);
        stack.push_back(v);
    }
    void makeDict()
    {
        const size_t start = popMark();
        // popMark() has made sure that start is not above the size, so the subtraction cannot
        // wrap. Keys and values alternate, hence the even count.
        if ((stack.size() - start) % 2 != 0)
            throw CheckpointError("malformed pickle data (dict items)");
        auto v = make(PickleValue::Kind::Dict);
        for (size_t i = start; i < stack.size(); i += 2)
            putEntry(*v, stack[i], stack[i + 1]);
        stack.resize(start);
        stack.push_back(v);
    }
    // A key set twice keeps its last value, as in Python. Text keys are
    // found through an index: a long dict stays linear.
    void putEntry(PickleValue& dict, const PickleRef& key, const PickleRef& value)
    {
        nest(dict, *key);
        nest(dict, *value);
        if (key->kind == PickleValue::Kind::Text)
        {
            auto& index = textKeys[&dict];
            const auto [at, fresh] = index.emplace(key->text, dict.entries.size());
            if (!fresh)
            {
                // The key keeps its first position: setting a, b, then a again leaves a before b
                // with the new value.
                dict.entries[at->second].second = value;
                return;
            }
        }
        dict.entries.emplace_back(key, value);
    }
    void appendItems(size_t start)
    {
        if (start == 0)
            throw CheckpointError("malformed pickle data (append)");
        checkStart(start);
        auto target = stack[start - 1];
        // Items for another kind, such as an Opaque object, are dropped; the stack is cut all the
        // same, so the container is back on top for the next opcode.
        if (target->kind == PickleValue::Kind::List)
            for (size_t i = start; i < stack.size(); ++i)
            {
                nest(*target, *stack[i]);
                target->items.push_back(stack[i]);
            }
        stack.resize(start);
    }
    void setItems(size_t start)
    {
        // The order matters: size - 2 wraps when the stack holds fewer than two values, and the
        // second test must catch that before the third subtracts. A start of 0 would leave no
        // place for the dict beneath the pairs.
        if (start == 0 || start > stack.size() || (stack.size() - start) % 2 != 0)
            throw CheckpointError("malformed pickle data (setitems)");
        auto target = stack[start - 1];
        if (target->kind == PickleValue::Kind::Dict)
            for (size_t i = start; i < stack.size(); i += 2)
                putEntry(*target, stack[i], stack[i + 1]);
        stack.resize(start);
    }
    void get(uint64_t key)
    {
        auto it = memo.find(key);
        if (it == memo.end())
            throw CheckpointError("malformed pickle data (memo)");
        stack.push_back(it->second);
    }
    void pushGlobal(const std::string& name)
    {
        auto v = make(PickleValue::Kind::Global);
        v->text = name;
        stack.push_back(v);
    }
    void stackGlobal()
    {
        auto name = pop();
        auto module = pop();
        pushGlobal(module->text + "." + name->text);
    }
    // The stack holds the class, its arguments and, for the keyword form, a dict on top. The
    // arguments are discarded and only the class's text survives in the Opaque value.
    void newObject(bool withKeywords)
    {
        if (withKeywords)
            pop();
        pop();
        auto cls = pop();
        auto v = make(PickleValue::Kind::Opaque);
        v->text = cls->text;
        stack.push_back(v);
    }

    static const PickleRef& argument(const PickleRef& args, size_t i, const char* what)
    {
        if (args->kind != PickleValue::Kind::Tuple || args->items.size() <= i)
            throw CheckpointError(std::string("malformed arguments for ") + what);
        return args->items[i];
    }
    static std::vector<int64_t> integers(const PickleRef& v, const char* what)
    {
        std::vector<int64_t> out;
        for (const auto& item : v->items)
        {
            if (item->kind != PickleValue::Kind::Int)
                throw CheckpointError(std::string("malformed ") + what);
            out.push_back(item->integer);
        }
        return out;
    }

    // Replaces a callable and its argument tuple by one value. Recognised names yield a Tensor, a
    // parameter's own data or a Dict; every other call becomes an Opaque value with the callable's
    // text, its arguments dropped.
    void reduce()
    {
        auto args = pop();
        auto callable = pop();
        const std::string& name = callable->text;
        if (callable->kind == PickleValue::Kind::Global
            && (name == "torch._utils._rebuild_tensor_v2" || name == "torch._utils._rebuild_tensor"))
        {
            auto storage = argument(args, 0, name.c_str());
            if (storage->kind != PickleValue::Kind::Storage)
                throw CheckpointError("tensor without storage in checkpoint");
            const int64_t offset = argument(args, 1, name.c_str())->integer;
            auto size = integers(argument(args, 2, name.c_str()), "tensor size");
            auto stride = integers(argument(args, 3, name.c_str()), "tensor stride");
            const bool overlaps = checkLayout(size, stride, offset, storage->integer);
            auto v = make(PickleValue::Kind::Tensor);
            v->flag = overlaps;
            v->items.push_back(storage);
            v->integer = offset;
            v->scalarType = storage->scalarType;
            v->sizes = std::move(size);
            v->strides = std::move(stride);
            nest(*v, *storage);
            stack.push_back(v);
            return;
        }
        // A prefix test, so names that go on after _rebuild_parameter match as well. The first
        // argument stands for the parameter and is pushed as it is, with no wrapper.
        if (callable->kind == PickleValue::Kind::Global && name.rfind("torch._utils._rebuild_parameter", 0) == 0)
        {
            auto data = argument(args, 0, name.c_str());
            stack.push_back(data);
            return;
        }
        if (callable->kind == PickleValue::Kind::Global && name == "collections.OrderedDict")
        {
            // Made a Dict even without arguments, so that later SETITEMS opcodes can fill it.
            auto v = make(PickleValue::Kind::Dict);
            // OrderedDict(items) is written as a list of pairs.
            if (args->kind == PickleValue::Kind::Tuple && !args->items.empty())
                for (const auto& pair : args->items[0]->items)
                    if (pair->items.size() == 2)
                        putEntry(*v, pair->items[0], pair->items[1]);
            stack.push_back(v);
            return;
        }
        auto v = make(PickleValue::Kind::Opaque);
        v->text = name;
        stack.push_back(v);
    }

    // A view of `declared` storage elements: no negative or overflowing
    // extent and nothing past the storage. Tells whether it reaches an
    // element twice (a stride of 0, or strides that interleave), which only
    // a tensor that is loaded must not.
    static bool checkLayout(const std::vector<int64_t>& size, const std::vector<int64_t>& stride, int64_t offset,
                            int64_t declared)
    {
        if (size.size() != stride.size() || size.size() > maxTensorDims || offset < 0)
            throw CheckpointError("malformed tensor layout in checkpoint");
        // Index of the farthest element, found by adding each axis's (size - 1) * stride. Size {2,
        // 3} with stride {3, 1} at offset 0 reaches 3 + 2 = 5, so the storage must declare at
        // least 6.
        int64_t last = offset;
        std::vector<std::pair<int64_t, int64_t>> spans; // (stride, size) of the axes longer than one
        for (size_t d = 0; d < size.size(); ++d)
        {
            if (size[d] < 0 || stride[d] < 0)
                throw CheckpointError("malformed tensor layout in checkpoint");
            if (size[d] == 0)
                return false; // holds no element: nothing to read
            int64_t reach = 0;
            if (__builtin_mul_overflow(size[d] - 1, stride[d], &reach) || __builtin_add_overflow(last, reach, &last))
                throw CheckpointError("tensor runs past its storage in checkpoint");
            // An axis of length 1 never steps, so its stride says nothing about overlap.
            if (size[d] > 1)
                spans.emplace_back(stride[d], size[d]);
        }
        // An index equal to the element count is already one past the end. A tensor without axes
        // still reads the element at its offset.
        if (last >= declared)
            throw CheckpointError("tensor runs past its storage in checkpoint");
        // Finest stride first, so each axis is compared with the full reach of those before it.
        std::sort(spans.begin(), spans.end());
        int64_t covered = 0; // the farthest element the finer axes reach
        for (const auto& [s, n] : spans)
        {
            // Spans (1, 3), (3, 2): 1 > 0 makes covered 2, then 3 > 2 makes it 5, so no overlap.
            // With (1, 3), (2, 2) the second stride does not exceed 2, and element 2 is reached by
            // both axes. A stride of 0 is caught on the first pass.
            if (s <= covered)
                return true;
            // Cannot overflow: these are the same products already summed into last.
            covered += (n - 1) * s;
        }
        return false;
    }

    void persistentLoad()
    {
        auto pid = pop();
        // Expected tuple: "storage", type, key, an entry not read here, element count. The kind
        // and length tests come first because the later ones index into it.
        if (pid->kind != PickleValue::Kind::Tuple || pid->items.size() < 5 || pid->items[0]->text != "storage")
            throw CheckpointError("unsupported persistent object in checkpoint");
        const std::string& typeName = pid->items[1]->text;
        const std::string& key = pid->items[2]->text;
        const auto& count = pid->items[4];
        auto type = std::find_if(std::begin(storageTypes), std::end(storageTypes),
                                 [&](const StorageType& t) { return typeName == t.name; });
        if (type == std::end(storageTypes))
            throw CheckpointError("unsupported storage type " + typeName + " in checkpoint");
        if (key.empty() || key.find_first_of("/\\") != std::string::npos || key.find("..") != std::string::npos)
            throw CheckpointError("storage key '" + key + "' is not a record name");
        // A count of 0 is accepted: it suits tensors that hold no element.
        if (count->kind != PickleValue::Kind::Int || count->integer < 0)
            throw CheckpointError("storage " + key + " declares no element count");
        auto cached = storages.find(key);
        if (cached != storages.end())
        {
            // Tied weights name one storage twice, with the same type and size.
            if (cached->second->scalarType != type->type || cached->second->integer != count->integer)
                throw CheckpointError("storage " + key + " is declared twice with different types or sizes");
            // The same node is pushed again, so tensors over one storage share it.
            stack.push_back(cached->second);
            return;
        }
        auto v = make(PickleValue::Kind::Storage);
        v->text = key;
        v->scalarType = type->type;
        v->integer = count->integer;
        storages.emplace(key, v);
        stack.push_back(v);
    }
};
}

PickleRef unpickleCheckpoint(const char* data, size_t size)
{
    return Unpickler(data, size).run();
}
}
