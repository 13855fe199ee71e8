#include "models/common/SharedWork.h"

#include <ATen/Parallel.h>
#include <ATen/ThreadLocalState.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pexora
{
namespace
{
thread_local int piecesHere = 1;

// The pieces of one shareWork call.
struct Batch
{
    const std::function<void(int)>* body = nullptr;
    at::ThreadLocalState callerState;
    std::vector<std::exception_ptr> failures;
    int remaining = 0;
    std::condition_variable done;
};

struct Piece
{
    Batch* batch;
    int index;
};

// Threads that live as long as the process, as the shards' own do: a thread
// made anew would fault in a heap arena's memory again.
class HelperThreads
{
public:
    static HelperThreads& instance()
    {
        static HelperThreads helpers;
        return helpers;
    }

    ~HelperThreads()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    void reserve(int count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        while (static_cast<int>(threads.size()) < count)
            threads.emplace_back([this] { serve(); });
    }

    void run(int count, const std::function<void(int)>& body)
    {
        Batch batch;
        batch.body = &body;
        batch.failures.resize(static_cast<std::size_t>(count));
        batch.remaining = count;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (int k = 1; k < count; ++k)
                queue.push_back({ &batch, k });
        }
        if (count > 2)
            wake.notify_all();
        else
            wake.notify_one();
        runPiece({ &batch, 0 }, false);
        std::unique_lock<std::mutex> lock(mutex);
        // Pieces no helper has taken yet are this thread's to run.
        while (true)
        {
            const auto own =
                std::find_if(queue.begin(), queue.end(), [&](const Piece& p) { return p.batch == &batch; });
            if (own == queue.end())
                break;
            const auto piece = *own;
            queue.erase(own);
            lock.unlock();
            runPiece(piece, false);
            lock.lock();
        }
        batch.done.wait(lock, [&] { return batch.remaining == 0; });
        lock.unlock();
        for (const auto& failure : batch.failures)
            if (failure)
                std::rethrow_exception(failure);
    }

private:
    void runPiece(const Piece& piece, bool helper)
    {
        try
        {
            if (helper)
            {
                at::ThreadLocalStateGuard modes(piece.batch->callerState);
                (*piece.batch->body)(piece.index);
            }
            else
                (*piece.batch->body)(piece.index);
        }
        catch (...)
        {
            piece.batch->failures[static_cast<std::size_t>(piece.index)] = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--piece.batch->remaining == 0)
            piece.batch->done.notify_one();
    }

    void serve()
    {
        // A new thread starts with the OpenMP default thread count, which the BLAS follows.
        at::init_num_threads();
        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            wake.wait(lock, [&] { return closing || !queue.empty(); });
            if (closing)
                return;
            const auto piece = queue.front();
            queue.pop_front();
            lock.unlock();
            runPiece(piece, true);
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Piece> queue;
    std::vector<std::thread> threads;
    bool closing = false;
};
}

int sharedWorkPieces()
{
    return piecesHere;
}

void shareWork(int count, const std::function<void(int piece)>& piece)
{
    if (count <= 0)
        return;
    const int pieces = piecesHere;
    piecesHere = 1;
    try
    {
        if (count == 1)
            piece(0);
        else
            HelperThreads::instance().run(count, piece);
    }
    catch (...)
    {
        piecesHere = pieces;
        throw;
    }
    piecesHere = pieces;
}

SharedWorkScope::SharedWorkScope(int pieces, int helpers) : before(piecesHere)
{
    if (helpers > 0)
        HelperThreads::instance().reserve(helpers);
    piecesHere = helpers > 0 ? std::max(1, pieces) : 1;
}

SharedWorkScope::~SharedWorkScope()
{
    piecesHere = before;
}
}
