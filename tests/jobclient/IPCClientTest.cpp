/*
 * Checks the engine connection's line protocol: one JSON object or array per line, commands out
 * and replies in. Each test runs a ScriptedServer, whose thread accepts one connection and plays a
 * short script that splits, joins, delays or breaks off the data, while the client runs in the
 * test. Variables that a script captures are declared before the server, so they outlive its
 * thread, which the server's destructor joins.
 */
#include <gtest/gtest.h>

#include "jobclient/IPCClient.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// A one-connection engine stand-in on 127.0.0.1: runs `script` with the
// accepted socket on its own thread.
class ScriptedServer
{
public:
    // Binding and listening happen here, before the thread starts, so a client can connect as soon
    // as the constructor returns. The address has port 0, which lets the kernel choose a free one;
    // getsockname() then tells which.
    explicit ScriptedServer(std::function<void(int fd)> script)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 4);
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);

        thread = std::thread([this, script = std::move(script)] {
            // accept() alone could block for ever. With the wait bounded to 5 s, a test whose
            // client never connects still gets through the join in the destructor.
            pollfd waitFor { listener, POLLIN, 0 };
            if (::poll(&waitFor, 1, 5000) != 1)
                return;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            script(fd);
            ::close(fd);
        });
    }

    ~ScriptedServer()
    {
        // The thread uses the listener, so it must be over before the socket is closed.
        thread.join();
        ::close(listener);
    }

    // Set before the thread starts and not changed later, so tests read it without a lock.
    int port = 0;

private:
    int listener = -1;
    std::thread thread;
};

// MSG_NOSIGNAL turns writing to a client that has gone into an error instead of a SIGPIPE that
// would end the test process.
void sendText(int fd, const char* text)
{
    ::send(fd, text, strlen(text), MSG_NOSIGNAL);
}

// Reads byte by byte, so nothing after the line break is taken from the socket. It also returns
// when the client disconnects, which lets scripts use it to wait for the end.
std::string receiveLine(int fd)
{
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    return line;
}

TEST(IPCClient, ReplySplitAcrossReadsIsReturnedWhenItsLineEnds)
{
    ScriptedServer server([](int fd) {
        // The cut falls inside the number: "0." and "5" have to be joined to 0.5. Parsing each
        // read by itself would fail on both halves.
        sendText(fd, "{\"progress\": 0.");
        juce::Thread::sleep(100);
        sendText(fd, "5, \"completed\": false}\n");
        juce::Thread::sleep(500);
    });
    IPCClient client;
    ASSERT_TRUE(client.connect("localhost", server.port, 2000));
    const auto reply = client.receiveResponse(3000);
    ASSERT_TRUE(reply.isObject());
    EXPECT_DOUBLE_EQ((double) reply["progress"], 0.5);
}

TEST(IPCClient, RepliesJoinedInOneReadComeOneByOne)
{
    ScriptedServer server([](int fd) {
        // The first receive may take in all three lines at once; the later calls must then be
        // served from what was kept.
        sendText(fd, "{\"a\": 1}\n[2]\n{\"c\": 3}\n");
        juce::Thread::sleep(800);
    });
    IPCClient client;
    ASSERT_TRUE(client.connect("localhost", server.port, 2000));
    EXPECT_EQ((int) client.receiveResponse(2000)["a"], 1);
    const auto second = client.receiveResponse(2000);
    ASSERT_TRUE(second.isArray());
    EXPECT_EQ((int) second[0], 2);
    EXPECT_EQ((int) client.receiveResponse(2000)["c"], 3);
}

TEST(IPCClient, LinesThatAreNoObjectOrArrayAreSkipped)
{
    ScriptedServer server([](int fd) {
        // Six lines to skip: three valid JSON values that are neither object nor array, an empty
        // line, plain text and a broken object. One receiveResponse() call has to pass over them
        // and wait on for the seventh.
        sendText(fd, "42\n\"text\"\ntrue\n\nnot json\n{\"broken\": \n");
        juce::Thread::sleep(100);
        sendText(fd, "{\"ok\": true}\n");
        juce::Thread::sleep(500);
    });
    IPCClient client;
    ASSERT_TRUE(client.connect("localhost", server.port, 2000));
    const auto reply = client.receiveResponse(3000);
    ASSERT_TRUE(reply.isObject());
    EXPECT_TRUE((bool) reply["ok"]);
}

TEST(IPCClient, TimeOutKeepsTheConnectionAndThePartialLine)
{
    ScriptedServer server([](int fd) {
        sendText(fd, "{\"late\": ");
        receiveLine(fd); // the test's go-ahead
        sendText(fd, "7}\n");
        juce::Thread::sleep(500);
    });
    IPCClient client;
    ASSERT_TRUE(client.connect("localhost", server.port, 2000));
    const auto before = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(client.receiveResponse(300).isVoid());
    EXPECT_GE(juce::Time::getMillisecondCounter() - before, 300u);
    EXPECT_TRUE(client.isConnected());
    // The go-ahead lets the script send the rest. The result 7 comes out only if the half line
    // from before the time-out was kept.
    ASSERT_TRUE(client.sendCommand("go\n"));
    EXPECT_EQ((int) client.receiveResponse(2000)["late"], 7);
}

TEST(IPCClient, EngineClosingEndsTheWaitAtOnce)
{
    ScriptedServer server([](int) { juce::Thread::sleep(100); });
    IPCClient client;
    ASSERT_TRUE(client.connect("localhost", server.port, 2000));
    const auto before = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(client.receiveResponse(10000).isVoid());
    // Far below the 10 s allowed, so the closed connection ended the wait and not the time limit.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 3000u);
    EXPECT_FALSE(client.isConnected());
}

TEST(IPCClient, WritingToADeadEngineRaisesNoSignal)
{
    // Default disposition: a SIGPIPE would end this test process.
    auto* previous = std::signal(SIGPIPE, SIG_DFL);
    // The reset waits until the client has seen its connection complete: a
    // reset during the connect's own check would fail the connect instead.
    std::atomic<bool> connected { false };
    ScriptedServer server([&connected](int fd) {
        for (int i = 0; i < 500 && !connected; ++i)
            juce::Thread::sleep(10);
        // Lingering switched on with a time of zero makes close() reset the connection instead of
        // ending it in order, so later writes fail.
        linger hardClose { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hardClose, sizeof(hardClose));
    });
    IPCClient client;
    connected = client.connect("localhost", server.port, 2000);
    ASSERT_TRUE(connected);
    bool failed = false;
    // The first writes may still succeed, as the kernel accepts the bytes before it has seen the
    // reset. Hence the repeated tries, for up to about 5 s.
    for (int i = 0; i < 500 && !failed; ++i)
    {
        failed = !client.sendCommand("{\"command\": \"progress\"}\n");
        juce::Thread::sleep(10);
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(client.isConnected());
    std::signal(SIGPIPE, previous);
}

TEST(IPCClient, CommandBytesArriveExactly)
{
    std::string received;
    {
        // The inner block destroys the server, and with it joins the thread, before `received` is
        // compared. Until then the script's thread may still be appending to it.
        ScriptedServer server([&received](int fd) {
            char buffer[256];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
                received.append(buffer, (size_t) n);
        });
        IPCClient client;
        ASSERT_TRUE(client.connect("localhost", server.port, 2000));
        // An empty command counts as sent but puts nothing on the wire: the expected bytes begin
        // with the quit command.
        EXPECT_TRUE(client.sendCommand({}));
        EXPECT_TRUE(client.sendCommand("{\"command\": \"quit\"}\n"));
        EXPECT_TRUE(client.sendCommand(juce::String::fromUTF8("{\"x\": \"\xc3\xa9\"}\n")));
        client.disconnect();
    }
    EXPECT_EQ(received, "{\"command\": \"quit\"}\n{\"x\": \"\xc3\xa9\"}\n");
}

TEST(IPCClient, DisconnectedClientFailsAtOnce)
{
    IPCClient client;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client.sendCommand("{\"command\": \"progress\"}\n"));
    EXPECT_TRUE(client.receiveResponse(5000).isVoid());
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempt to send command on disconnected socket"), std::string::npos);
    EXPECT_NE(out.find("Attempt to receive response on disconnected socket"), std::string::npos);
    // Port 1 normally has no listener, so the attempt is refused.
    EXPECT_FALSE(client.connect("localhost", 1, 500));
}

TEST(IPCClient, ExitRequestEndsAReplyWait)
{
    ScriptedServer server([](int fd) { receiveLine(fd); });
    IPCClient client;
    ASSERT_TRUE(client.connect("localhost", server.port, 2000));

    // The reply wait has to run on a juce::Thread, since that is where an exit request can be
    // noticed. The result starts as "unset", so a void value afterwards proves that the call
    // returned and was stored.
    struct Waiter : juce::Thread
    {
        explicit Waiter(IPCClient& c) : juce::Thread("waiter"), client(c) {}
        void run() override { result = client.receiveResponse(30000); }
        IPCClient& client;
        juce::var result { "unset" };
    } waiter(client);

    waiter.startThread();
    juce::Thread::sleep(100);
    const auto before = juce::Time::getMillisecondCounter();
    waiter.signalThreadShouldExit();
    EXPECT_TRUE(waiter.waitForThreadToExit(1000));
    // Half a second against a wait of 30 s: the request itself must interrupt the wait.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 500u);
    EXPECT_TRUE(waiter.result.isVoid());
    client.disconnect();
}

TEST(IPCClient, KnowsWhichProcessServesTheConnection)
{
    ScriptedServer server([](int fd) { receiveLine(fd); });
    IPCClient client;
    ASSERT_TRUE(client.connect("localhost", server.port, 2000));
    // The server is a thread of this test, so this process is the one that serves the connection;
    // its parent is not. After disconnect() no process counts as serving.
    EXPECT_TRUE(client.isServedByProcess(::getpid()));
    EXPECT_FALSE(client.isServedByProcess(::getppid()));
    client.disconnect();
    EXPECT_FALSE(client.isServedByProcess(::getpid()));
}
}
