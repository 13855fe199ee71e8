/*
 * Adds up the CPU tensor memory that a thread requests while a limit object lives, and throws
 * before the request that would pass the limit. The first such object in the process puts a
 * counting allocator in front of the default one. Later ones only set their thread's limit and
 * zero its count, and the destructor puts the former pair back, so limits nest.
 */
#include "models/common/ConstructionMemoryLimit.h"

#include <c10/core/Allocator.h>
#include <c10/core/CPUAllocator.h>

#include <mutex>

#include "models/common/ConfigurationBudget.h"

namespace pexora
{
namespace
{
thread_local int64_t limit = -1; // none
thread_local int64_t counted = 0;

// Passes every request to the default allocator; only counts on a thread
// that holds a limit.
class CountingCpuAllocator final : public c10::Allocator
{
public:
    explicit CountingCpuAllocator(c10::Allocator* inner_) : inner(inner_) {}

    c10::DataPtr allocate(size_t n) const override
    {
        if (limit >= 0)
        {
            const auto request = n > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n);
            const auto total = ConfigurationBudget::plus(counted, request);
            // Frees are not subtracted: under a limit of 100, requests of 60 and then 50 are
            // refused at the second, even if the first was freed.
            if (total > limit)
                throw ConstructionMemoryError("building the network would take more than " + byteFigure(limit)
                                              + " of memory");
            counted = total;
        }
        return inner->allocate(n);
    }
    c10::DeleterFnPtr raw_deleter() const override { return inner->raw_deleter(); }

private:
    c10::Allocator* inner;
};

void installOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Static because the library keeps the pointer for the rest of the process.
        static CountingCpuAllocator counting(c10::GetDefaultCPUAllocator());
        c10::SetAllocator(c10::DeviceType::CPU, &counting, /*priority=*/1);
    });
}
}

ConstructionMemoryLimit::ConstructionMemoryLimit(int64_t limitBytes) : previousLimit(limit), previousCount(counted)
{
    installOnce();
    limit = limitBytes;
    counted = 0;
}

ConstructionMemoryLimit::~ConstructionMemoryLimit()
{
    limit = previousLimit;
    counted = previousCount;
}
}
