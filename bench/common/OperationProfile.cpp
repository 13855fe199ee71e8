/*
 * Turns ATen's start and end callbacks into time totals per operation name. enter pushes a frame
 * on the calling thread's stack, and leave pops it, passes its duration to the frame below and
 * adds to the shared maps under the mutex. operationCallback only builds the callback, so its user
 * has to register it before the calls to be measured.
 */
#include "common/OperationProfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace bench_profile
{
namespace
{
using Clock = std::chrono::steady_clock;

struct Frame
{
    Clock::time_point start;
    double children = 0.0;
    std::string name;
};

// Operations run on several threads at once where work is handed out in
// whole pieces: each thread keeps its own stack of open calls.
std::mutex tablesMutex;
OperationTables shared;
thread_local std::vector<Frame> open;

std::unique_ptr<at::ObserverContext> enter(const at::RecordFunction& fn)
{
    open.push_back({ Clock::now(), 0.0, fn.name() });
    // No context is passed on: leave finds its frame as the top of the stack, which relies on
    // calls ending in reverse order on the thread that began them.
    return nullptr;
}

void leave(const at::RecordFunction& fn, at::ObserverContext*)
{
    if (open.empty()) // opened before the observer was added
        return;
    const auto frame = open.back();
    open.pop_back();
    const double inclusive = std::chrono::duration<double>(Clock::now() - frame.start).count();
    // The caller gets the whole duration, not the self time, so that nested calls are subtracted
    // once. A call of 10 ms with children of 4 and 3 ms has 3 ms of its own and adds 10 to its
    // caller.
    if (!open.empty())
        open.back().children += inclusive;
    std::lock_guard<std::mutex> lock(tablesMutex);
    if (fn.scope() == at::RecordScope::USER_SCOPE)
    {
        auto& e = shared.stages[fn.name()];
        e.seconds += inclusive;
        ++e.calls;
        // A stage's own time is the glue between the operations it runs.
        auto& glue = shared.operations[std::string("(") + fn.name() + ")"];
        glue.seconds += inclusive - frame.children;
        ++glue.calls;
        return;
    }
    auto& e = shared.operations[fn.name()];
    e.seconds += inclusive - frame.children;
    ++e.calls;
    // This call's frame is already popped, so the top of the stack is its caller; "-" stands for
    // no observed caller.
    auto& c = shared.callers[(open.empty() ? std::string("-") : open.back().name) + " > " + fn.name()];
    c.seconds += inclusive - frame.children;
    ++c.calls;
}
}

OperationTables& tables()
{
    return shared;
}

void clearTables()
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    shared = {};
}

at::RecordFunctionCallback operationCallback(std::initializer_list<at::RecordScope> scopes)
{
    return at::RecordFunctionCallback(enter, leave).scopes(scopes);
}

void printTable(const char* title, const std::map<std::string, Entry>& table, int per, double total,
                const char* perUnit, int nameWidth, double minShare)
{
    std::vector<std::pair<std::string, Entry>> rows(table.begin(), table.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    const std::string unit = std::string("ms/") + perUnit;
    std::printf("\n%s\n%-*s %10s %10s %7s\n", title, nameWidth, "name", unit.c_str(), "calls", "share");
    // Seconds and calls are both divided by `per`, the calls as integers: 7 calls over 2 units
    // print as 3.
    for (const auto& [name, e] : rows)
        if (e.seconds / total >= minShare)
            std::printf("%-*s %10.2f %10ld %6.1f%%\n", nameWidth, name.c_str(), 1e3 * e.seconds / per, e.calls / per,
                        100.0 * e.seconds / total);
}
}
