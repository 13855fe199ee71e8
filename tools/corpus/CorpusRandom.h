#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace drumcorpus
{
// Small, fully specified generator (xoshiro256**, seeded by splitmix64):
// the corpus is the same for a seed on every platform and library, which the
// standard distributions do not promise.
class CorpusRandom
{
public:
    explicit CorpusRandom(std::uint64_t seed)
    {
        for (auto& word : state)
            word = splitmix(seed);
    }

    // Independent stream for one item (a groove index) of a seeded run.
    static CorpusRandom forItem(std::uint64_t seed, std::uint64_t item)
    {
        std::uint64_t mixed = seed ^ (0x9E3779B97F4A7C15ull * (item + 1));
        return CorpusRandom(splitmix(mixed));
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(state[1] * 5, 7) * 9;
        const std::uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl(state[3], 45);
        return result;
    }

    // Uniform in [0, 1).
    double uniform() { return (double) (next() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    bool chance(double probability) { return uniform() < probability; }
    // Uniform integer in [0, count).
    int index(int count) { return count <= 0 ? 0 : (int) (uniform() * count); }
    double normal()
    {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    template <typename T>
    const T& pick(const std::vector<T>& items)
    {
        return items[(std::size_t) index((int) items.size())];
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    static std::uint64_t splitmix(std::uint64_t& x)
    {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint64_t state[4] {};
};
}
