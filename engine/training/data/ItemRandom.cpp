/*
 * Draws the random numbers of one item from a generator seeded by run, epoch and index, each split
 * in two because std::seed_seq keeps only 32 bits per entry.
 */
#include "training/data/ItemRandom.h"

#include <stdexcept>

namespace pexora
{
ItemRandom::ItemRandom(uint64_t run_seed, uint64_t epoch, uint64_t index)
{
    std::seed_seq seeds { static_cast<uint32_t>(run_seed), static_cast<uint32_t>(run_seed >> 32),
                          static_cast<uint32_t>(epoch),    static_cast<uint32_t>(epoch >> 32),
                          static_cast<uint32_t>(index),    static_cast<uint32_t>(index >> 32) };
    generator.seed(seeds);
}

double ItemRandom::unit()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

int64_t ItemRandom::index(int64_t bound)
{
    if (bound <= 0)
        throw std::invalid_argument("a random index needs a positive bound");
    // The distribution includes both of its ends, hence bound - 1.
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(generator);
}

double ItemRandom::uniform(double low, double high)
{
    return low + (high - low) * unit();
}
}
