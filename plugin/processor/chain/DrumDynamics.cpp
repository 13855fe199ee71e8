/*
 * Derives one gain per sample from four envelopes of channel 0 and multiplies the first two
 * channels by it. SetSampleRate and resizeBuffers come before Process, and Initialize follows
 * SetSampleRate because the latter puts the default times back. Process fills the four envelope
 * buffers for the whole block, then computes the gains in groups of four with a scalar loop for
 * the remainder. The followers keep their state between blocks.
 */
#include "processor/chain/DrumDynamics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
// One process-wide noise state keeps denormals out of the followers.
std::atomic<uint32_t> noiseState { 1 };

float floatFromBits(uint32_t bits) noexcept
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A failed exchange reloads u, and both values are then computed again, so threads running at once
// each take their own step of the sequence. Relaxed order is enough because no other data depends
// on it.
void addNoise(EnvelopeFollower& f) noexcept
{
    uint32_t u = noiseState.load(std::memory_order_relaxed);
    uint32_t next, q;
    do
    {
        q = u * 1234567u + 890123u;
        next = u * 0xDEC1FB31u + 0xDC945FD8u;
    } while (!noiseState.compare_exchange_weak(u, next, std::memory_order_relaxed));
    // The mask keeps the random sign and mantissa, and the constant sets the exponent to -67. The
    // added value is thus a normal float of about 1e-20, far below the 1e-15 under which a
    // follower outputs 0.
    f.s1 += floatFromBits((q & 0x807F0000u) | 0x1E000000u);
    f.s2 += floatFromBits((next & 0x807F0000u) | 0x1E000000u);
}

// Maps a position to seconds on a scale that doubles every twelfth: 0 gives 2^-9 s (about 2 ms),
// 0.75 gives 1 s and 1 gives 8 s.
float timeAt(float position) noexcept
{
    return std::exp2(position * 12.0f - 9.0f);
}

// These defaults match what setTimes yields for an attack of 0.5 or less and a releaseAmount of 0;
// slowAttack, for example, is timeAt(0.58) = 2^-2.04. Changing one side means changing the other.
constexpr float fastAttack = 0.001953125f;
constexpr float defaultRelease01 = 1.0424657f;
constexpr float slowAttack = 0.2431637f;
constexpr float sustainAttack = 0.010308656f;
constexpr float sustainRelease = 0.18946458f;
constexpr float peakAttack = 0.015625f;
constexpr float peakRelease = 0.08246924f;
}

void DrumDynamics::SetSampleRate(double sampleRate)
{
    for (auto& f : followers)
        f.SetSampleRate(sampleRate);
    followers[0].attackTime = fastAttack;
    followers[0].releaseTime = defaultRelease01;
    followers[1].attackTime = slowAttack;
    followers[1].releaseTime = defaultRelease01;
    followers[2].attackTime = sustainAttack;
    followers[2].releaseTime = sustainRelease;
    followers[3].attackTime = peakAttack;
    followers[3].releaseTime = peakRelease;
    // Recomputed directly, because the setters skip a time that has not changed even though the
    // sample rate behind its coefficient has.
    followers[0].recomputeCoefficients(8.0f);
    followers[1].recomputeCoefficients(8.0f);
    followers[2].recomputeCoefficients(1.0f);
    followers[3].recomputeCoefficients(1.0f);
    followers[3].leaky = followers[3].leakyBase();
}

void DrumDynamics::resizeBuffers(int maximumBlockSize)
{
    for (auto& e : env)
        e.assign((size_t) std::max(0, maximumBlockSize), 0.0f);
}

void DrumDynamics::setTimes(float attack, float releaseAmount) noexcept
{
    // Only the upper half of the attack range alters the times. At 1.0, f is 0.15 and the slow
    // attack grows from timeAt(0.58), about 0.24 s, to timeAt(0.73), about 0.85 s.
    const float f = attack >= 0.5f ? (attack - 0.5f) * 2.0f * 0.15f : 0.0f;
    const float r = 0.3f * releaseAmount;
    // Followers 0 and 1 share this release, so the difference between them comes from their attack
    // times alone.
    const float fastRelease = timeAt(0.755f + 0.015f * f);
    followers[0].setAttackTime(fastAttack, 8.0f);
    followers[0].setReleaseTime(fastRelease);
    followers[1].setAttackTime(timeAt(0.58f + f), 8.0f);
    followers[1].setReleaseTime(fastRelease);
    followers[2].setAttackTime(sustainAttack, 1.0f);
    followers[2].setReleaseTime(timeAt(0.55f + r));
    followers[3].setAttackTime(peakAttack, 1.0f);
    followers[3].setReleaseTime(timeAt(0.45f + r));
    // Must come after the release time is set, since leakyBase is derived from it.
    followers[3].leaky = followers[3].leakyBase();
}

void DrumDynamics::Initialize(float attack, float sustain, float releaseAmount) noexcept
{
    // Maps 0..1 to -1..1, so 0.5 becomes 0 and leaves its gain factor at 1.
    attackAmount = 2.0f * attack - 1.0f;
    sustainAmount = 2.0f * sustain - 1.0f;
    setTimes(attack, releaseAmount);
}

namespace
{
// t is the share of e0 that rises above e1, and s the share of e3 above e2. With e0 = 0.8, e1 =
// 0.4, e2 = e3 and an attack amount of 0.5, t is 0.5 and s is 0, so the gain is 1.25 cubed, about
// 1.95.
inline float shaperGain(float e0, float e1, float e2, float e3, float attackAmountIn, float sustainAmountIn) noexcept
{
    if (e0 < 1e-5f)
        e0 = 0.0f;
    if (e1 < 1e-5f)
        e1 = 0.0f;
    if (e2 < 1e-5f)
        e2 = 0.0f;
    if (e3 < 1e-5f)
        e3 = 0.0f;
    const float t = e0 > 0.0f ? std::max(e0 - e1, 0.0f) / e0 : 0.0f;
    float s = e3 > 0.0f ? std::max(e3 - e2, 0.0f) / e3 : 0.0f;
    // A strong attack holds the sustain part back: at t = 1 only s / 2.5 remains.
    s /= (1.0f + 1.5f * t);
    // The floor of -1 keeps each factor at 0 or above, so cubing cannot flip the signal's sign;
    // NaN ends up as silence.
    const auto limited = [](float v) { return std::isnan(v) ? -1.0f : std::max(-1.0f, v); };
    const float ga = 1.0f + limited(attackAmountIn * t);
    const float gs = 1.0f + limited(sustainAmountIn * s);
    return ga * ga * ga * gs * gs * gs;
}

using Lanes = float __attribute__((vector_size(16)));
constexpr int lanes = (int) (sizeof(Lanes) / sizeof(float));

// Copying through memcpy allows any address, as neither the channel pointers nor the offsets into
// them are known to be 16-byte aligned.
inline Lanes load(const float* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, Lanes v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// shaperGain on four samples. Each select keeps its scalar twin's choice for
// NaN (std::max(x, 0) keeps x; the limit gives -1), and lanes whose divisor
// is unused divide by 1.
inline Lanes shaperGains(Lanes e0, Lanes e1, Lanes e2, Lanes e3, float attackAmountIn, float sustainAmountIn) noexcept
{
    // A change to the formula in shaperGain has to be repeated here, or the last samples of a
    // block would be shaped differently from the rest.
    const Lanes zero = {}, one = zero + 1.0f;
    e0 = e0 < 1e-5f ? zero : e0;
    e1 = e1 < 1e-5f ? zero : e1;
    e2 = e2 < 1e-5f ? zero : e2;
    e3 = e3 < 1e-5f ? zero : e3;
    const Lanes rise = e0 - e1, fall = e3 - e2;
    const Lanes t = e0 > 0.0f ? (rise < 0.0f ? zero : rise) / (e0 > 0.0f ? e0 : one) : zero;
    Lanes s = e3 > 0.0f ? (fall < 0.0f ? zero : fall) / (e3 > 0.0f ? e3 : one) : zero;
    s = s / (1.0f + 1.5f * t);
    const Lanes a = attackAmountIn * t, b = sustainAmountIn * s;
    const Lanes ga = 1.0f + (a > -1.0f ? a : -one);
    const Lanes gs = 1.0f + (b > -1.0f ? b : -one);
    return ga * ga * ga * gs * gs * gs;
}
}

float DrumDynamics::gainFor(float e0, float e1, float e2, float e3, float attackAmountIn,
                            float sustainAmountIn) noexcept
{
    return shaperGain(e0, e1, e2, e3, attackAmountIn, sustainAmountIn);
}

void DrumDynamics::Process(float* const* channels, int numChannels, int n) noexcept
{
    if (numChannels <= 0 || n <= 0)
        return;
    // Limits the work to the envelope buffers; samples beyond them pass unshaped, and without
    // resizeBuffers that is the whole block.
    n = std::min(n, (int) env[0].size());
    for (auto& follower : followers)
        addNoise(follower);

    // The four followers are independent; one pass over the block lets their
    // recursions overlap.
    const float* x = channels[0];
    // All envelopes are finished before any gain is applied, because x and the left output are the
    // same memory.
    EnvelopeFollower::runAll(followers, x, env[0].data(), env[1].data(), env[2].data(), env[3].data(), n);

    float* left = channels[0];
    float* right = numChannels >= 2 ? channels[1] : nullptr;
    const float* e0 = env[0].data();
    const float* e1 = env[1].data();
    const float* e2 = env[2].data();
    const float* e3 = env[3].data();
    // Four samples at a time: the gains do not depend on each other, and the
    // lanes do the same arithmetic as one sample alone (shaperGain).
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        const Lanes g =
            shaperGains(load(e0 + i), load(e1 + i), load(e2 + i), load(e3 + i), attackAmount, sustainAmount);
        store(left + i, load(left + i) * g);
        if (right != nullptr)
            store(right + i, load(right + i) * g);
    }
    // Handles the remainder: of 10 samples, the loop above does 0 to 7 and this one 8 and 9.
    for (; i < n; ++i)
    {
        const float g = shaperGain(e0[i], e1[i], e2[i], e3[i], attackAmount, sustainAmount);
        left[i] *= g;
        if (right != nullptr)
            right[i] *= g;
    }
}
