#pragma once

#include <cstdint>
#include <stdexcept>

namespace pexora
{
// A network whose construction asked for more memory than its limit.
class ConstructionMemoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// While alive, the tensor memory this thread allocates is counted and an
// allocation that would take the count past `limitBytes` is refused before
// it is made. A backstop behind the configuration checks: a size that they
// let through by mistake still ends in a plain refusal.
class ConstructionMemoryLimit
{
public:
    explicit ConstructionMemoryLimit(int64_t limitBytes);
    ~ConstructionMemoryLimit();
    ConstructionMemoryLimit(const ConstructionMemoryLimit&) = delete;
    ConstructionMemoryLimit& operator=(const ConstructionMemoryLimit&) = delete;

private:
    int64_t previousLimit;
    int64_t previousCount;
};
}
