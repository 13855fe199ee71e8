#pragma once

#include <ATen/Parallel.h>

// The library's thread count for the scope of a test.
class ComputeThreadCount
{
public:
    explicit ComputeThreadCount(int count) : before(at::get_num_threads()) { at::set_num_threads(count); }
    ~ComputeThreadCount() { at::set_num_threads(before); }
    ComputeThreadCount(const ComputeThreadCount&) = delete;
    ComputeThreadCount& operator=(const ComputeThreadCount&) = delete;

private:
    int before;
};
