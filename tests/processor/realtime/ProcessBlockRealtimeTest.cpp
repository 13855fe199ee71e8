/*
 * Runs processBlock with gate, dynamics, gain, solo and sampler switched on and expects both
 * counters to stay at zero. The replaced functions forward to glibc and add to a counter only on a
 * thread whose flag is up. runArmed zeroes the counters and raises the flag just around the
 * processBlock call, so stem loading, parameter changes and block setup go uncounted. The test
 * first proves that the allocation counter works, then warms up and measures a steady stretch, one
 * after parameter changes and one across the end of the stems.
 */
#include <gtest/gtest.h>

#include "../ProcessorTestHelpers.h"
#include "common/SamplerFixtures.h"
#include "common/TestSandbox.h"
#include "processor/PexoraAudioProcessor.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <pthread.h>

// processBlock allocates nothing and takes no lock it could wait on. This
// program replaces the global allocation functions and the blocking pthread
// calls; while a thread has armed the counters, every call from it counts.

extern "C" void* __libc_malloc(size_t);
// Forwarding to these names keeps the replacements below from calling themselves.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace
{
// Per thread, so what other threads allocate during a measured block is not counted. The constant
// initialiser matters too: malloc can be called before main, when no constructor of this program
// has run yet.
thread_local bool armed = false;
std::atomic<int> allocations { 0 };
std::atomic<int> blockingLocks { 0 };

// Runs inside malloc and operator new, so it must not allocate or lock itself; a flag test and a
// relaxed atomic add do neither.
void countAllocation() noexcept
{
    if (armed)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void countLock() noexcept
{
    if (armed)
        blockingLocks.fetch_add(1, std::memory_order_relaxed);
}
}

// glibc's own entry points, bound by version: shared libraries lock before
// main, so the forwarders can't wait for a lookup.
extern "C" int realMutexLock(pthread_mutex_t*);
extern "C" int realReadLock(pthread_rwlock_t*);
extern "C" int realWriteLock(pthread_rwlock_t*);
// GLIBC_2.2.5 is the base symbol version of glibc on x86-64, so these three lines tie the program
// to that platform.
__asm__(".symver realMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver realReadLock,__pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver realWriteLock,__pthread_rwlock_wrlock@GLIBC_2.2.5");

extern "C"
{
    void* malloc(size_t size)
    {
        countAllocation();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* pointer, size_t size)
    {
        countAllocation();
        return __libc_realloc(pointer, size);
    }
    void* memalign(size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    // Reports failure through the return value instead of errno. A null result is an error only
    // when size is not 0.
    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        countAllocation();
        *result = __libc_memalign(alignment, size);
        return *result != nullptr || size == 0 ? 0 : ENOMEM;
    }
    // Passed on without counting: the counters cover allocations, not releases.
    void free(void* pointer)
    {
        __libc_free(pointer);
    }

    // Counts even if the mutex happens to be free, because the same call could wait in another
    // run. The try-lock functions are not replaced, so a lock attempt that gives up at once is not
    // counted.
    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        countLock();
        return realMutexLock(mutex);
    }
    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        countLock();
        return realReadLock(lock);
    }
    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        countLock();
        return realWriteLock(lock);
    }
}

// Goes straight to __libc_malloc, so one new counts once and not a second time through malloc.
// Size 0 becomes 1 because operator new must not return null.
void* operator new(std::size_t size)
{
    countAllocation();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Counted in the scalar form it calls; counting here as well would double it.
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
// All forms of delete release with __libc_free, which matches the __libc_malloc behind the forms
// of new above.
void operator delete(void* p) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p) noexcept
{
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    __libc_free(p);
}

namespace
{
using processor_test::setParameter;

const juce::StringArray stemFileNames { "kick", "snare", "hh", "toms", "ride", "crash", "other" };

struct Counts
{
    int allocations = 0, locks = 0;
};

// Runs blocks of the given sizes from block position pos on, with the counters armed.
Counts runArmed(PexoraAudioProcessor& processor, FakePlayHead& head, juce::int64& pos, const std::vector<int>& sizes,
                juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    allocations.store(0);
    blockingLocks.store(0);
    for (const int n : sizes)
    {
        // The play head stands ahead of pos by the reported latency, so pos is the position with
        // the latency taken off.
        head.samplePosition = pos + processor.getLatencySamples();
        head.playing = true;
        // Refers to the first n samples of buffer without copying, so n must not exceed its 2048.
        // The output stays in buffer after the block is gone, which the last check of the test
        // relies on.
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 16, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(block.getWritePointer(c), 0.01f, n);
        // Drops the events but keeps the storage reserved by ensureSize.
        midi.clear();
        armed = true;
        processor.processBlock(block, midi);
        armed = false;
        pos += n;
    }
    return { allocations.load(), blockingLocks.load() };
}
}

TEST(ProcessBlockRealtime, NoAllocationAndNoWaitingLockWithEveryStageOn)
{
    // The counters see this program's own calls.
    armed = true;
    delete new int(1);
    armed = false;
    // Exactly one: new is counted, delete is not. The exchange also sets the counter back to 0.
    ASSERT_EQ(allocations.exchange(0), 1);

    const auto folder = testing_sandbox::makeTempFolder("rt");
    const juce::File stems(juce::String(folder.string()));
    for (int i = 0; i < 7; ++i)
        processor_test::writeWav(
            stems.getChildFile(stemFileNames[i] + ".wav"), 2, 44100 * 2, 44100.0, [i](int c, int k) {
                // t is the position within a period of 11025 samples, a quarter of a second,
                // shifted by 1500 per stem so that the 600-sample bursts of the seven stems never
                // overlap. For stem 1 and k = 9525, t = 11025 % 11025 = 0 and a burst starts.
                const int t = (k + 1500 * i) % 11025;
                return t < 600 ? (0.8f - 0.1f * (float) c) * std::exp(-(float) t / 80.0f) * (t % 2 == 0 ? 1.0f : -1.0f)
                               : 0.0f;
            });
    const auto preset = sampler_fixtures::write_noise_preset(folder.string(), "rt.vek", 8000, 0.999f);

    PexoraAudioProcessor processor;
    FakePlayHead head;
    processor.setPlayHead(&head);
    processor.setRateAndBufferSizeDetails(44100.0, 512);
    processor.prepareToPlay(44100.0, 512);
    processor.loadStems(stems, stemFileNames);
    processor.stemsLoaded.store(true);
    auto& tree = processor.parameterTree;
    for (int i = 0; i < 7; ++i)
    {
        const auto s = juce::String(i);
        setParameter(tree, "gateEnable" + s, 1.0f);
        setParameter(tree, "gateThreshold" + s, -40.0f);
        setParameter(tree, "dynamicsEnable" + s, 1.0f);
        setParameter(tree, "dynamicsAttack" + s, 0.8f);
        setParameter(tree, "gain" + s, 0.7f);
    }
    for (int i = 0; i < 2; ++i)
    {
        const auto s = juce::String(i);
        setParameter(tree, "kestrovaEnable" + s, 1.0f);
        setParameter(tree, "kestrovaBlend" + s, 0.7f);
        setParameter(tree, "kestrovaMidiOutEnable" + s, 1.0f);
        ASSERT_EQ(processor.stemProcessors[i]->loadKestrovaFile(juce::File(juce::String(preset))), 0);
    }
    setParameter(tree, "solo3", 1.0f);

    // Long enough for the largest block used below, 1300 samples.
    juce::AudioBuffer<float> buffer(16, 2048);
    juce::MidiBuffer midi;
    // Room for the sampler's notes is reserved here, outside the measured calls, so that adding
    // them need not grow the buffer.
    midi.ensureSize(16384);
    juce::int64 pos = 0;
    // Warm-up: first blocks may take their settings.
    runArmed(processor, head, pos, std::vector<int>(20, 512), buffer, midi);

    std::vector<int> sizes(120, 512);
    sizes[30] = 1024; // twice the prepared size
    sizes[31] = 100;
    sizes[60] = 1300;
    const auto inside = runArmed(processor, head, pos, sizes, buffer, midi);
    EXPECT_EQ(inside.allocations, 0);
    EXPECT_EQ(inside.locks, 0);

    // A setting changes while playing (as automation does).
    setParameter(tree, "gateThreshold2", -30.0f);
    // The parameters are set while the counters are off; what is measured is how the next blocks
    // pick the changes up.
    setParameter(tree, "kestrovaEnable1", 0.0f);
    setParameter(tree, "gain4", 0.2f);
    const auto changed = runArmed(processor, head, pos, std::vector<int>(20, 512), buffer, midi);
    EXPECT_EQ(changed.allocations, 0);
    EXPECT_EQ(changed.locks, 0);

    // The tail, then outside the window (the delayed input).
    pos = 2 * 44100 - 2000;
    // pos starts at 88200 - 2000 = 86200 and 40 blocks of 512 take it to 106680, past the 88200
    // samples of the stems.
    const auto beyond = runArmed(processor, head, pos, std::vector<int>(40, 512), buffer, midi);
    EXPECT_EQ(beyond.allocations, 0);
    EXPECT_EQ(beyond.locks, 0);
    // buffer still holds the last block. A magnitude above 0 shows that the constant 0.01 input
    // comes through there instead of silence.
    EXPECT_GT(buffer.getMagnitude(0, 0, 512), 0.0f);
}
