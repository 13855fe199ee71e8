/*
 * Tests a group of processes that share tensors, using real processes. The spawning test starts
 * this program twice, passing each copy its rank, the group size and a common rendezvous file
 * through environment variables. Each copy runs only the worker test, where both ranks make the
 * same group calls in the same order, as each call needs its peer. The parent learns the result
 * from the exit codes. Single-process use and option errors are tested without spawning.
 */
#include "common/TestSandbox.h"
#include "training/trainer/DataParallelGroup.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

extern char** environ;

using namespace pexora;

namespace
{
// Starts this test program again as one rank of a group, running only the worker test below.
pid_t spawnRank(int rank, int worldSize, const std::filesystem::path& rendezvous)
{
    // Without this filter a child would run the spawning test as well and start further children.
    const std::string filter = "--gtest_filter=DataParallelWorker.*";
    const std::string rankVariable = "VORAMI_TEST_RANK=" + std::to_string(rank);
    const std::string worldVariable = "VORAMI_TEST_WORLD=" + std::to_string(worldSize);
    const std::string fileVariable = "VORAMI_TEST_RENDEZVOUS=" + rendezvous.string();
    std::vector<std::string> environment { rankVariable, worldVariable, fileVariable };
    // Inherited GTEST_ settings, such as sharding, could keep the child from running the worker
    // test.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("GTEST_", 0) != 0)
            environment.emplace_back(*e);
    // These pointers refer into the strings of environment, so nothing may be added to it from
    // here until the spawn. The list has to end with a null pointer.
    std::vector<char*> envp;
    for (auto& item : environment)
        envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    char* argv[] = { program.data(), const_cast<char*>(filter.c_str()), nullptr };
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    return pid;
}

// A child ended by a signal gives 128 plus its number, as in a shell: an abort, signal 6, becomes
// 134. Like the -1 for a failed wait, this cannot be mistaken for success.
int exitCodeOf(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}

// One rank of the group the test below starts; skipped when run on its own.
TEST(DataParallelWorker, SumsBroadcastsAndAgrees)
{
    const char* rankText = std::getenv("VORAMI_TEST_RANK");
    if (rankText == nullptr)
        GTEST_SKIP() << "started only by DataParallelGroup tests";
    DataParallelOptions options;
    options.rank = std::atoi(rankText);
    options.world_size = std::atoi(std::getenv("VORAMI_TEST_WORLD"));
    options.rendezvous_file = std::getenv("VORAMI_TEST_RENDEZVOUS");
    options.timeout = std::chrono::seconds(60);
    DataParallelGroup group(options);
    ASSERT_EQ(group.size(), 2);
    EXPECT_EQ(group.writes(), options.rank == 0);

    // r is 1 on rank 0 and 2 on rank 1, so sums come to 3 times the base value and a rank's own
    // data is never mistaken for the total.
    const double r = options.rank + 1.0;
    auto a = torch::tensor({ r, 10.0 * r });
    auto b = torch::full({ 2, 2 }, 100.0 * r);
    group.sum({ a, b });
    EXPECT_TRUE(torch::equal(a, torch::tensor({ 3.0f, 30.0f })));
    EXPECT_TRUE(torch::equal(b, torch::full({ 2, 2 }, 300.0f)));

    auto weight = torch::full({ 3 }, r, torch::requires_grad());
    (weight * r).sum().backward();
    // A parameter only rank 1's share touched.
    auto partial = torch::zeros({ 2 }, torch::requires_grad());
    // Rank 0 has no gradient for partial at all. It must count as zero, and rank 0 must still
    // receive the total: 0 + 5 = 5.
    if (options.rank == 1)
        (partial * 5.0).sum().backward();
    group.sumGradients({ weight, partial });
    EXPECT_TRUE(torch::equal(weight.grad(), torch::full({ 3 }, 3.0f)));
    EXPECT_TRUE(torch::equal(partial.grad(), torch::full({ 2 }, 5.0f)));

    auto value = torch::full({ 4 }, r);
    group.broadcastFromWriter({ value });
    EXPECT_TRUE(torch::equal(value, torch::full({ 4 }, 1.0f)));

    EXPECT_TRUE(group.any(options.rank == 1));
    EXPECT_FALSE(group.any(false));
    // The values agree only because the broadcast above gave both ranks 1.0; the next check
    // compares 1.0 with 2.0.
    EXPECT_TRUE(group.agree({ value, torch::ones({ 2 }) }));
    EXPECT_FALSE(group.agree({ torch::full({ 2 }, r) }));
}

TEST(DataParallelGroup, TwoProcessesSumTheirTensors)
{
    const auto folder = testing_sandbox::makeTempFolder("rendezvous");
    // Both ranks are started before either is waited for, since rank 0 cannot finish without rank
    // 1.
    const auto first = spawnRank(0, 2, folder / "store");
    const auto second = spawnRank(1, 2, folder / "store");
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(exitCodeOf(second), 0);
}

TEST(DataParallelGroup, OneProcessNeedsNoGroupAndBadOptionsArePlainErrors)
{
    DataParallelGroup alone(DataParallelOptions {});
    auto a = torch::tensor({ 2.0f });
    alone.sum({ a });
    EXPECT_EQ(a.item<float>(), 2.0f);
    EXPECT_TRUE(alone.any(true));

    // Gives an empty string when the options are accepted, which matches none of the messages
    // below.
    const auto refusal = [](DataParallelOptions options) {
        try
        {
            DataParallelGroup group(options);
        }
        catch (const std::invalid_argument& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    // Each step mends the previous error to reach the next check. The first also has no master
    // address, yet the rank is what gets reported.
    DataParallelOptions options;
    options.world_size = 2;
    options.rank = 2;
    EXPECT_EQ(refusal(options), "--rank must be 0 to 1");
    options.rank = 0;
    EXPECT_EQ(refusal(options), "a run over several processes needs --master ADDR:PORT");
    options.world_size = 0;
    EXPECT_EQ(refusal(options), "--world-size must be 1 to 1024");

    EXPECT_EQ(parseMasterAddress("trainer-a:29500"), std::make_pair(std::string("trainer-a"), uint16_t { 29500 }));
    // Brackets keep the colons of an IPv6 address apart from the one before the port, and are
    // removed from the result.
    EXPECT_EQ(parseMasterAddress("[::1]:80"), std::make_pair(std::string("::1"), uint16_t { 80 }));
    // Host and port are both required, and the port must be a whole number from 1 to 65535 with
    // nothing after it.
    for (const char* bad : { "host", ":80", "host:", "host:0", "host:70000", "host:8x" })
        EXPECT_THROW(parseMasterAddress(bad), std::invalid_argument) << bad;
}
