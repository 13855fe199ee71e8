#pragma once

#include <atomic>
#include <memory>

// History ring that the audio thread writes and the editor reads without a
// lock. Storage is allocated once; changing the length within that capacity
// never reallocates, so a concurrent writer or reader stays in bounds.
class DisplayRing
{
public:
    DisplayRing() = default;
    explicit DisplayRing(int capacityToAllocate) { allocate(capacityToAllocate); }

    // Allocates storage for up to `capacity` values, length 0. Not real-time safe.
    void allocate(int newCapacity)
    {
        capacity = newCapacity > 0 ? newCapacity : 1;
        values = std::make_unique<std::atomic<float>[]>((size_t) capacity);
        for (int i = 0; i < capacity; ++i)
            values[(size_t) i].store(0.0f, std::memory_order_relaxed);
        length.store(0);
    }

    // Changes the length (limited to the capacity); entries added at the end take `fill`.
    void resize(int newLength, float fill) noexcept
    {
        if (values == nullptr)
            return;
        newLength = newLength < 1 ? 1 : (newLength > capacity ? capacity : newLength);
        const int old = length.load();
        for (int i = old; i < newLength; ++i)
            values[(size_t) i].store(fill, std::memory_order_relaxed);
        length.store(newLength);
    }

    void fill(float value) noexcept
    {
        const int n = length.load();
        for (int i = 0; i < n; ++i)
            values[(size_t) i].store(value, std::memory_order_relaxed);
    }

    int size() const noexcept { return length.load(std::memory_order_relaxed); }

    float operator[](int index) const noexcept
    {
        const int n = size();
        if (n <= 0)
            return 0.0f;
        return values[(size_t) (((index % n) + n) % n)].load(std::memory_order_relaxed);
    }

    // Stores at index modulo the current length.
    void set(int index, float value) noexcept
    {
        const int n = size();
        if (n <= 0)
            return;
        values[(size_t) (((index % n) + n) % n)].store(value, std::memory_order_relaxed);
    }

private:
    std::unique_ptr<std::atomic<float>[]> values;
    int capacity = 0;
    std::atomic<int> length { 0 };
};
