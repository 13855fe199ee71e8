#pragma once

namespace pexora
{
// Sets the tensor library's threads once for a training process, before any
// tensor work: `intraOp` threads for each operation, on the calling thread and
// on the threads that later run a step's shards, and one inter-op thread
// (training launches no operations asynchronously). Later calls change nothing.
void setTrainingThreads(int intraOp);

// On a thread of the trainer's own (one making batches): its operations run
// on that thread alone, whatever the process's intra-op count, so batch making
// never takes cores from the step.
void useOneComputeThread();

// While it lives, the calling thread's operations run on at least `threads`
// compute threads; then on what they ran before.
class WiderComputeThreads
{
public:
    explicit WiderComputeThreads(int threads);
    ~WiderComputeThreads();
    WiderComputeThreads(const WiderComputeThreads&) = delete;
    WiderComputeThreads& operator=(const WiderComputeThreads&) = delete;

private:
    int before;
    bool widened;
};
}
