#pragma once

#include <cstdint>
#include <random>

namespace pexora
{
// The random draws of one dataset item or one augmented batch. Seeded from the
// run seed, the epoch and the item's index, so an item comes out the same on
// whichever worker thread makes it, and a resumed run sees the batches of an
// uninterrupted one.
class ItemRandom
{
public:
    ItemRandom(uint64_t run_seed, uint64_t epoch, uint64_t index);

    // Uniform in [0, 1).
    double unit();
    // Uniform whole number in [0, bound); bound must be positive.
    int64_t index(int64_t bound);
    // Uniform in [low, high].
    double uniform(double low, double high);

    std::mt19937_64& engine() { return generator; }

private:
    std::mt19937_64 generator;
};
}
