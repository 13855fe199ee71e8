#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <juce_core/juce_core.h>

// A tiny HTTP/1.0 server on 127.0.0.1 for tests: each path answers with a
// fixed reply, optionally after a delay or as an endless body.
class LocalHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string extraHeaders {};
        int delayMs = 0;      // before anything is sent
        bool endless = false; // body never ends (for the size cap)
    };

    LocalHttpServer();
    ~LocalHttpServer();

    void route(const std::string& path, Reply reply) { routes[path] = std::move(reply); }
    int port() const { return boundPort; }
    juce::String address(const std::string& path) const
    {
        return juce::String("http://127.0.0.1:") + juce::String(boundPort) + juce::String(path);
    }
    int requestCount() const { return requests.load(); }

private:
    void serve();
    void answer(int fd);

    std::map<std::string, Reply> routes;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> requests { 0 };
    std::thread thread;
};
