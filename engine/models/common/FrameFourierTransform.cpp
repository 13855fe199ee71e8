/*
 * Computes real Fourier transforms of power-of-two length on groups of up to eight frames, one
 * frame to a vector lane. Going forward, a frame's n samples are packed as m = n / 2 complex
 * values, run through one complex transform and untangled into m + 1 bins. The inverse rebuilds
 * the packed values and runs the same complex transform between two conjugations. The constructor
 * fills the twiddle tables, which the transforms only read, while the work buffers belong to the
 * calling thread.
 */
#include "models/common/FrameFourierTransform.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace pexora
{
namespace
{
constexpr int lanes = 8;
// A complex value per lane at each position: 8 real parts, then 8 imaginary.
constexpr int64_t stride = 2 * lanes;

bool powerOfTwo(int64_t n)
{
    // A power of two has a single bit set, so clearing the lowest one leaves zero: 16 & 15 is 0,
    // but 12 & 11 is 8.
    return n > 0 && (n & (n - 1)) == 0;
}

struct Lanes
{
    __m256 re, im;
};

// The intrinsics need these targets whatever the build flags are. A forced inline also needs a
// caller with the same targets, so the functions that use these helpers carry the attribute too.
#define PEXORA_LANES __attribute__((target("avx2,fma"), always_inline)) inline

PEXORA_LANES Lanes load(const float* at)
{
    return { _mm256_load_ps(at), _mm256_load_ps(at + lanes) };
}

PEXORA_LANES void store(float* at, Lanes v)
{
    _mm256_store_ps(at, v.re);
    _mm256_store_ps(at + lanes, v.im);
}

PEXORA_LANES Lanes add(Lanes a, Lanes b)
{
    return { _mm256_add_ps(a.re, b.re), _mm256_add_ps(a.im, b.im) };
}

PEXORA_LANES Lanes subtract(Lanes a, Lanes b)
{
    return { _mm256_sub_ps(a.re, b.re), _mm256_sub_ps(a.im, b.im) };
}

// a times the one complex value (c, d) of every lane.
PEXORA_LANES Lanes times(Lanes a, __m256 c, __m256 d)
{
    return { _mm256_fmsub_ps(a.re, c, _mm256_mul_ps(a.im, d)), _mm256_fmadd_ps(a.re, d, _mm256_mul_ps(a.im, c)) };
}

// i a
PEXORA_LANES Lanes timesI(Lanes a)
{
    return { _mm256_sub_ps(_mm256_setzero_ps(), a.im), a.re };
}

PEXORA_LANES Lanes conjugate(Lanes a)
{
    return { a.re, _mm256_sub_ps(_mm256_setzero_ps(), a.im) };
}

// Rows become columns: r[i] lane j = r[j] lane i before.
PEXORA_LANES void transpose(__m256 r[8])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    // The unpacks and shuffles above work inside each 128-bit half, so rows 0 to 3 are joined from
    // the low halves and rows 4 to 7 from the high ones.
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Eight rows of eight values from `rows` (row i at rows + i * rowStride), as
// many as `count`, the others zero, into r transposed.
PEXORA_LANES void gather(const float* rows, int64_t rowStride, int count, __m256 r[8])
{
    // Rows from `count` on are not read, as they may lie past the end of the caller's data; their
    // lanes run through the transform as zeros.
    for (int i = 0; i < lanes; ++i)
        r[i] = i < count ? _mm256_loadu_ps(rows + i * rowStride) : _mm256_setzero_ps();
    transpose(r);
}

PEXORA_LANES void scatter(__m256 r[8], float* rows, int64_t rowStride, int count)
{
    transpose(r);
    for (int i = 0; i < count; ++i)
        _mm256_storeu_ps(rows + i * rowStride, r[i]);
}

// The complex transform of length m on every lane, from `x` (y: work space of
// the same size), autosorting radix-4 stages and a last radix-2 one where the
// length's power of two is odd. Returns where the result is: x or y.
__attribute__((target("avx2,fma"))) float* complexTransform(int64_t m, const float* twiddles, float* x, float* y)
{
    // `length` is the size of the transforms still to do and `s` the number of them interleaved,
    // so length * s stays m. For m = 32, length goes 32, 8, 2 while s goes 1, 4, 16.
    int64_t length = m, s = 1;
    while (length >= 4)
    {
        const auto quarter = length / 4;
        for (int64_t p = 0; p < quarter; ++p)
        {
            const float* w = twiddles + 6 * p;
            const __m256 w1r = _mm256_set1_ps(w[0]), w1i = _mm256_set1_ps(w[1]);
            const __m256 w2r = _mm256_set1_ps(w[2]), w2i = _mm256_set1_ps(w[3]);
            const __m256 w3r = _mm256_set1_ps(w[4]), w3i = _mm256_set1_ps(w[5]);
            for (int64_t q = 0; q < s; ++q)
            {
                const auto a = load(x + (q + s * p) * stride);
                const auto b = load(x + (q + s * (p + quarter)) * stride);
                const auto c = load(x + (q + s * (p + 2 * quarter)) * stride);
                const auto d = load(x + (q + s * (p + 3 * quarter)) * stride);
                const auto apc = add(a, c), amc = subtract(a, c), bpd = add(b, d);
                const auto jbmd = timesI(subtract(b, d));
                // Inputs a quarter apart go to four neighbouring blocks of the other buffer. This
                // reorders the values stage by stage, so the result ends in natural order with no
                // separate bit-reversal pass.
                store(y + (q + s * (4 * p)) * stride, add(apc, bpd));
                store(y + (q + s * (4 * p + 1)) * stride, times(subtract(amc, jbmd), w1r, w1i));
                store(y + (q + s * (4 * p + 2)) * stride, times(subtract(apc, bpd), w2r, w2i));
                store(y + (q + s * (4 * p + 3)) * stride, times(add(amc, jbmd), w3r, w3i));
            }
        }
        // Each stage has its own run of six floats per position, stored in the order the
        // constructor pushes them.
        twiddles += 6 * quarter;
        // After an odd number of these stages, as with the single one for m = 8, the result lies
        // in the caller's y, so callers must use the returned pointer.
        std::swap(x, y);
        length = quarter;
        s *= 4;
    }
    // The twiddles of this stage are all 1, and both values of a pair are loaded before either is
    // stored, so it can work in place.
    if (length == 2)
        for (int64_t q = 0; q < s; ++q)
        {
            const auto a = load(x + q * stride);
            const auto b = load(x + (q + s) * stride);
            store(x + q * stride, add(a, b));
            store(x + (q + s) * stride, subtract(a, b));
        }
    return x;
}

// Work space of the calling thread: two lane buffers of m + 1 positions.
float* workSpace(int64_t m)
{
    // The space only grows and is reused by each transform on the thread, so its contents do not
    // outlast the call that filled it.
    thread_local std::vector<float> space;
    const auto needed = static_cast<std::size_t>(2 * (m + 1) * stride + lanes);
    if (space.size() < needed)
        space.assign(needed, 0.0F);
    // 32-byte aligned for the vector loads.
    auto address = reinterpret_cast<std::uintptr_t>(space.data());
    // An address 16 bytes past a 32-byte boundary is moved on by 16 bytes, or 4 floats; the extra
    // `lanes` floats in the size leave room for this.
    return space.data() + ((32 - address % 32) % 32) / sizeof(float);
}

__attribute__((target("avx2,fma"))) void forwardGroup(int64_t n, int64_t m, const float* twiddles, const float* half,
                                                      const float* frames, int count, float* spectra)
{
    float* x = workSpace(m);
    float* y = x + (m + 1) * stride;
    // Even samples the real parts, odd the imaginary: 4 positions per 8 samples.
    __m256 r[8];
    for (int64_t j = 0; j < m; j += 4)
    {
        // Afterwards r[i] holds sample 2 j + i of each frame, so r[0] and r[1] are the parts of
        // one complex value. m is a multiple of 4 because the length is a power of two from 16, so
        // the steps end exactly at m.
        gather(frames + 2 * j, n, count, r);
        for (int k = 0; k < 4; ++k)
            store(x + (j + k) * stride, { r[2 * k], r[2 * k + 1] });
    }
    float* z = complexTransform(m, twiddles, x, y);
    // Bin k needs both Z[k] and Z[m - k], so the bins go to the buffer that does not hold Z;
    // writing in place would destroy values still to be read.
    float* out = z == x ? y : x;
    const __m256 halfScale = _mm256_set1_ps(0.5F);
    for (int64_t k = 0; k <= m; ++k)
    {
        // Z[m] is Z[0].
        const auto a = load(z + (k == m ? 0 : k) * stride);
        const auto b = conjugate(load(z + (k == 0 ? 0 : m - k) * stride));
        const auto sum = add(a, b);
        const Lanes even { _mm256_mul_ps(sum.re, halfScale), _mm256_mul_ps(sum.im, halfScale) };
        const auto difference = subtract(a, b);
        const Lanes odd { _mm256_mul_ps(difference.re, halfScale), _mm256_mul_ps(difference.im, halfScale) };
        // The bin is even - i W^k odd, with W^k from the half table. For 16 samples of 1, Z[0] is
        // 8 + 8i, which gives X[0] = 8 + 8 = 16 and X[8] = 8 - 8 = 0.
        const auto turned = timesI(times(odd, _mm256_set1_ps(half[2 * k]), _mm256_set1_ps(half[2 * k + 1])));
        store(out + k * stride, subtract(even, turned));
    }
    const auto bins = m + 1;
    for (int64_t k = 0; k < m; k += 4)
    {
        for (int i = 0; i < 4; ++i)
        {
            const auto v = load(out + (k + i) * stride);
            r[2 * i] = v.re;
            r[2 * i + 1] = v.im;
        }
        scatter(r, spectra + 2 * k, 2 * bins, count);
    }
    for (int i = 0; i < count; ++i)
    {
        // Bin m is left over from the groups of four, and a full vector store here would run past
        // the frame's row. Its values are copied lane by lane, the real parts first and the
        // imaginary ones `lanes` further on.
        spectra[i * 2 * bins + 2 * m] = out[m * stride + i];
        spectra[i * 2 * bins + 2 * m + 1] = out[m * stride + lanes + i];
    }
}

__attribute__((target("avx2,fma"))) void inverseGroup(int64_t n, int64_t m, const float* twiddles, const float* half,
                                                      const float* spectra, int count, float* frames)
{
    float* x = workSpace(m);
    float* y = x + (m + 1) * stride;
    const auto bins = m + 1;
    __m256 r[8];
    for (int64_t k = 0; k < m; k += 4)
    {
        gather(spectra + 2 * k, 2 * bins, count, r);
        for (int i = 0; i < 4; ++i)
            store(y + (k + i) * stride, { r[2 * i], r[2 * i + 1] });
    }
    for (int i = 0; i < lanes; ++i)
    {
        y[m * stride + i] = i < count ? spectra[i * 2 * bins + 2 * m] : 0.0F;
        y[m * stride + lanes + i] = 0.0F;
        // Has to come after the gathering loop, which stores the caller's value here.
        y[lanes + i] = 0.0F; // the first bin's imaginary part
    }
    // conj(2 Z[k]) = conj((X[k] + conj X[m-k]) + i W^-k (X[k] - conj X[m-k])), whose
    // forward transform is the conjugate of the inverse one.
    for (int64_t k = 0; k < m; ++k)
    {
        const auto a = load(y + k * stride);
        // For k = 0 this reads position m, which is why each buffer holds m + 1 positions.
        const auto b = conjugate(load(y + (m - k) * stride));
        const auto turned =
            timesI(times(subtract(a, b), _mm256_set1_ps(half[2 * k]), _mm256_set1_ps(-half[2 * k + 1])));
        // The sum is not halved, so a forward transform followed by this one returns n times the
        // samples, 16 times for n = 16.
        store(x + k * stride, conjugate(add(add(a, b), turned)));
    }
    float* z = complexTransform(m, twiddles, x, y);
    for (int64_t j = 0; j < m; j += 4)
    {
        for (int i = 0; i < 4; ++i)
        {
            const auto v = conjugate(load(z + (j + i) * stride));
            r[2 * i] = v.re;
            r[2 * i + 1] = v.im;
        }
        scatter(r, frames + 2 * j, n, count);
    }
}
}

bool FrameFourierTransform::usable(int64_t size)
{
    static const bool vectors = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return vectors && size >= 16 && powerOfTwo(size);
}

const FrameFourierTransform* FrameFourierTransform::shared(int64_t size)
{
    // Checked first, so the constructor below is not reached with a length it would throw on.
    if (!usable(size))
        return nullptr;
    static std::mutex mutex;
    static std::map<int64_t, FrameFourierTransform> transforms;
    const std::lock_guard<std::mutex> lock(mutex);
    // Map entries do not move when others are added and none is erased, so the pointer stays valid
    // after the lock is released. The twiddles are computed only when the size is new.
    return &transforms.try_emplace(size, size).first->second;
}

FrameFourierTransform::FrameFourierTransform(int64_t size) : n(size), m(size / 2)
{
    if (size < 16 || !powerOfTwo(size))
        throw std::invalid_argument("FrameFourierTransform: the length must be a power of two from 16");
    // Twiddles in double, rounded once.
    for (int64_t stage = m; stage >= 4; stage /= 4)
        for (int64_t p = 0; p < stage / 4; ++p)
            for (int power = 1; power <= 3; ++power)
            {
                // complexTransform walks the table in this same order. For m = 16 there are 4
                // positions for stage 16 and 1 for stage 4, 30 floats in all.
                const double angle = -2.0 * M_PI * static_cast<double>(power * p) / static_cast<double>(stage);
                stageTwiddles.push_back(static_cast<float>(std::cos(angle)));
                stageTwiddles.push_back(static_cast<float>(std::sin(angle)));
            }
    // Runs to m inclusive because the forward untangling also reads the factor of the last bin,
    // which is -1.
    for (int64_t k = 0; k <= m; ++k)
    {
        const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        halfTwiddles.push_back(static_cast<float>(std::cos(angle)));
        halfTwiddles.push_back(static_cast<float>(std::sin(angle)));
    }
}

void FrameFourierTransform::forward(const float* frames, int64_t count, float* spectra) const
{
    // Eleven frames go as one group of 8 and one of 3.
    for (int64_t first = 0; first < count; first += lanes)
        forwardGroup(n, m, stageTwiddles.data(), halfTwiddles.data(), frames + first * n,
                     static_cast<int>(std::min<int64_t>(lanes, count - first)), spectra + first * 2 * bins());
}

void FrameFourierTransform::inverse(const float* spectra, int64_t count, float* frames) const
{
    for (int64_t first = 0; first < count; first += lanes)
        inverseGroup(n, m, stageTwiddles.data(), halfTwiddles.data(), spectra + first * 2 * bins(),
                     static_cast<int>(std::min<int64_t>(lanes, count - first)), frames + first * n);
}
}
