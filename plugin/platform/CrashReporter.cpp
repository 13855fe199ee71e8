/*
 * Keeps the crash-report options, the transaction name and the latest breadcrumbs in one
 * process-wide state. Every public call takes the same lock, and the getters return copies, so
 * callers on different threads never hold a reference into the state. Breadcrumbs are independent
 * of init() and shutdown(): they are accepted before the start and survive both calls.
 */
#include "platform/CrashReporter.h"

#include "platform/PlatformPaths.h"

#include <mutex>

namespace
{
struct ReporterState
{
    std::mutex lock;
    bool running = false;
    CrashReporter::Options options;
    juce::String transaction;
    std::vector<CrashReporter::Breadcrumb> ring;
    // Stays 0 while the ring fills; once it is full, this is the index of the oldest breadcrumb,
    // the next to be overwritten.
    size_t next = 0;
};

ReporterState& state()
{
    static ReporterState instance;
    return instance;
}
}

void CrashReporter::init(const Options& options)
{
    // Done before the lock is taken, so other threads do not wait on the file system.
    platform::createPrivateFolder(options.databasePath);
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.options = options;
    s.transaction = {};
    s.running = true;
}

void CrashReporter::setTransaction(const juce::String& name)
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.running)
        s.transaction = name;
}

void CrashReporter::addBreadcrumb(const Breadcrumb& crumb)
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.ring.size() < (size_t) maxBreadcrumbs)
    {
        s.ring.push_back(crumb);
        return;
    }
    // With 100 stored, the next breadcrumb replaces index 0 and next becomes 1, now the oldest.
    s.ring[s.next] = crumb;
    s.next = (s.next + 1) % s.ring.size();
}

void CrashReporter::shutdown()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.running = false;
    s.transaction = {};
}

bool CrashReporter::isRunning()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.running;
}

CrashReporter::Options CrashReporter::currentOptions()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.options;
}

juce::String CrashReporter::currentTransaction()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.transaction;
}

std::vector<CrashReporter::Breadcrumb> CrashReporter::breadcrumbs()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<Breadcrumb> ordered;
    ordered.reserve(s.ring.size());
    for (size_t i = 0; i < s.ring.size(); ++i)
        ordered.push_back(s.ring[(s.next + i) % s.ring.size()]);
    return ordered;
}

void CrashReporter::clearBreadcrumbs()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.ring.clear();
    // The refill starts at index 0 again; a leftover position would make breadcrumbs() begin in
    // the middle.
    s.next = 0;
}
