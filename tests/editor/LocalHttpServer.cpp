/*
 * Accepts loopback connections on one thread and answers each on a thread of its own. The
 * constructor binds the socket and starts serve(), which polls in short steps so that it notices
 * stopping, and joins its workers before it returns. Workers read routes without a lock, so routes
 * have to be added before the first request arrives.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

LocalHttpServer::LocalHttpServer()
{
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() below reads back which one.
    addr.sin_port = 0;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listenFd, 16) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof(addr);
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    thread = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stopping = true;
    shutdown(listenFd, SHUT_RDWR);
    thread.join();
    // Closed only after the join, so the serving thread cannot poll a descriptor number that has
    // been reused.
    close(listenFd);
}

void LocalHttpServer::serve()
{
    std::vector<std::thread> workers;
    while (!stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counts accepted connections, including ones that never send a full request.
        ++requests;
        workers.emplace_back([this, fd] {
            answer(fd);
            close(fd);
        });
    }
    for (auto& w : workers)
        w.join();
}

void LocalHttpServer::answer(int fd)
{
    std::string request;
    char buf[1024];
    // Reads up to the blank line that ends the headers; a request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos)
    {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, 2000) <= 0)
            return;
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return;
        request.append(buf, (size_t) n);
    }
    const auto firstSpace = request.find(' ');
    // "GET /page HTTP/1.0" yields "/page"; a query string stays part of the key.
    const auto secondSpace = request.find(' ', firstSpace + 1);
    const auto path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);

    auto it = routes.find(path);
    Reply reply = it != routes.end() ? it->second : Reply { 404, "not here", "", 0, false };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
    // Sleeps in short steps so that a long delay does not hold up the destructor.
    while (!stopping && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::string head =
        "HTTP/1.0 " + std::to_string(reply.status) + " X\r\nContent-Type: text/html\r\n" + reply.extraHeaders;
    // Without a length the client cannot know the size in advance and has to keep reading.
    if (!reply.endless)
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";
    // MSG_NOSIGNAL turns a client that hung up into an error return; otherwise SIGPIPE could end
    // the test process.
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    if (!reply.endless)
    {
        send(fd, reply.body.data(), reply.body.size(), MSG_NOSIGNAL);
        return;
    }
    const std::string chunk(4096, 'x');
    while (!stopping && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
    {
    }
}
