/*
 * Holds the tensors that a maker builds from a set of sources, and runs the maker again only when
 * a source or the precision mode has changed. Each call builds a key from its sources and compares
 * it with the held one under a lock; sources that cannot be tracked, or that need gradients,
 * bypass the cache.
 */
#include "models/common/DerivedTensors.h"

#include <mutex>
#include <tuple>

#include "models/common/MixedPrecision.h"

namespace pexora
{
namespace
{
using SourceKey = std::tuple<const void*, const void*, int64_t, c10::ScalarType>;
}

struct DerivedTensors::Cache
{
    std::mutex mutex;
    std::vector<SourceKey> key;
    bool reduced = false;
    std::vector<torch::Tensor> values;
};

// Copies of the object share this one cache.
DerivedTensors::DerivedTensors() : cache(std::make_shared<Cache>()) {}

std::vector<torch::Tensor> DerivedTensors::get(const std::vector<torch::Tensor>& sources, const Maker& make)
{
    const bool reduced = bfloat16ProductsActive();
    const auto finish = [reduced](std::vector<torch::Tensor> made) {
        if (reduced)
            for (auto& t : made)
                if (t.is_floating_point())
                    t = t.to(torch::kBFloat16);
        return made;
    };
    bool cacheable = true;
    std::vector<SourceKey> key;
    key.reserve(sources.size());
    for (const auto& t : sources)
    {
        // Inference tensors keep no version count to tell a change by.
        if (!t.defined() || t.is_inference() || (at::GradMode::is_enabled() && t.requires_grad()))
        {
            cacheable = false;
            break;
        }
        key.emplace_back(t.unsafeGetTensorImpl(), t.data_ptr(), t._version(), t.scalar_type());
    }
    if (!cacheable)
        return finish(make());

    // Held while make() runs, so other callers wait for the one result. The maker must not call
    // get() on the same object, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(cache->mutex);
    if (cache->reduced != reduced || cache->key != key || cache->values.empty())
    {
        // Plain tensors, not inference ones, so that later calls in any mode can read them.
        c10::InferenceMode plain(false);
        // Has to follow the guard above, since leaving inference mode turns gradient recording on.
        torch::NoGradGuard noGrad;
        // If make() throws, the old values and their key both stay as they were.
        cache->values = finish(make());
        cache->key = std::move(key);
        cache->reduced = reduced;
    }
    // The returned handles share storage with the held tensors, so writing to them in place would
    // change what later calls get.
    return cache->values;
}
}
