#pragma once

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_sandbox
{
// For a test that must not block on FIFOs: should the test still run after
// `grace`, opens each FIFO for writing and closes it again, over and over, so
// that a reader blocked in open() goes on (and sees an empty file) and the
// test ends and fails instead of hanging. blocked() tells whether that was needed.
class FifoRelease
{
public:
    FifoRelease(std::vector<std::string> fifos, std::chrono::milliseconds grace = std::chrono::seconds(10))
        : paths(std::move(fifos)), thread([this, grace] { run(grace); })
    {
    }

    ~FifoRelease() { finish(); }

    // Call when the test's reads are over; true when a read had blocked.
    bool finish()
    {
        done.store(true);
        if (thread.joinable())
            thread.join();
        return wasBlocked.load();
    }

private:
    void run(std::chrono::milliseconds grace)
    {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!done.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!done.load())
        {
            wasBlocked.store(true);
            for (const auto& path : paths)
            {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<std::string> paths;
    std::atomic<bool> done { false }, wasBlocked { false };
    std::thread thread;
};
}
