/*
 * Converts a channel of samples between rates by weighing the inputs around each output position
 * with a windowed sinc filter. resample_channel drives the sequence: x_resample_start designs the
 * filter table and sizes the buffer, x_resample_flow is called repeatedly to take in a block and
 * emit what it allows, and x_resample_stop frees the memory. The state between blocks lives in
 * x_effect, whose buffer holds past inputs, the current position and look-ahead. Positions in time
 * and exact_time refer to that buffer, so they move back whenever its contents do.
 */
#include "sampler/SincResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr int64_t fraction_bits = 16;
constexpr int64_t fraction_one = int64_t(1) << fraction_bits;

int64_t gcd64(int64_t a, int64_t b)
{
    while (b != 0)
    {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Modified Bessel function of order 0, summed until a term is negligible.
double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double half = x / 2.0;
    for (int k = 1; k < 500; ++k)
    {
        term *= (half / k) * (half / k);
        sum += term;
        if (term < 1e-21 * sum)
            break;
    }
    return sum;
}

inline float coefficient(const x_effect& e, int64_t index)
{
    // Shifted by one so that index -1 is valid, which the interpolation needs at index 0.
    return e.coefficients[static_cast<size_t>(index + 1)];
}

float interpolatedWing(const x_effect& e, const float* x, int64_t base, int direction, int64_t phase) noexcept
{
    // direction -1: x[base], x[base-1], ...; +1: x[base+1], x[base+2], ...
    double sum = 0.0;
    int64_t k = 0;
    for (int64_t position = phase;; position += e.coefficient_step, ++k)
    {
        // position is fixed point with 16 fraction bits: the upper part picks the table entry, the
        // lower part is the fraction f between it and the next.
        const int64_t index = position >> fraction_bits;
        if (index >= e.wing_length)
            break;
        const int64_t at = direction < 0 ? base - k : base + 1 + k;
        if (at < 0 || at >= e.read_position)
            break;
        const float f = static_cast<float>(position & (fraction_one - 1)) / static_cast<float>(fraction_one);
        const float c = coefficient(e, index);
        const float dm = c - coefficient(e, index - 1);
        const float dp = coefficient(e, index + 1) - c;
        // Parabola through the previous, current and next entries: 1, 4, 9 with f = 0.5 give dm =
        // 3, dp = 5 and 4 + (1 + 8) * 0.25 = 6.25.
        const float value = c + ((dp - dm) * f + (dp + dm)) * f / 2.0f;
        sum += static_cast<double>(value) * x[at];
    }
    return static_cast<float>(sum);
}

float exactWing(const x_effect& e, const float* x, int64_t base, int direction, int64_t phase) noexcept
{
    double sum = 0.0;
    int64_t k = 0;
    // Neighbouring inputs lie reduced_output table entries apart, as start sets table_resolution
    // to that, so no interpolation is needed.
    for (int64_t index = phase; index < e.wing_length; index += e.reduced_output, ++k)
    {
        const int64_t at = direction < 0 ? base - k : base + 1 + k;
        if (at < 0 || at >= e.read_position)
            break;
        sum += static_cast<double>(coefficient(e, index)) * x[at];
    }
    return static_cast<float>(sum);
}
}

int x_resample_start(x_effect* e)
{
    if (e == nullptr)
        return -1;
    // Cleared first so that a failed start never leaves an earlier setup usable.
    e->ready = false;
    if (e->input_rate <= 0 || e->output_rate <= 0)
        return -1;
    e->factor = static_cast<float>(static_cast<double>(e->output_rate) / static_cast<double>(e->input_rate));
    // 44100 to 48000 has divisor 300, giving 147 and 160: 160 output steps cover exactly 147
    // inputs.
    const int64_t g = gcd64(e->input_rate, e->output_rate);
    e->reduced_input = e->input_rate / g;
    e->reduced_output = e->output_rate / g;
    // Exact mode needs an input rate no higher than the output rate, since it never stretches the
    // filter, and a table entry for each of the reduced_output phases.
    if (e->reduced_input <= e->reduced_output && e->reduced_output <= 511)
    {
        e->mode = -1;
        e->table_resolution = e->reduced_output;
    }
    else
    {
        e->mode = 1;
        e->table_resolution = 128;
    }
    const int64_t Nq = e->table_resolution;
    e->wing_length = Nq * (e->zero_crossings / 2 + 1) + 1;
    if (e->wing_length > x_effect::max_wing)
        return -1;
    if (!(e->rolloff > 0.0f && e->rolloff <= 1.0f))
        return -1;

    // Filter design: one wing of a Kaiser-windowed sinc.
    const double rolloff = e->rolloff;
    const double perZero = static_cast<double>(Nq) / rolloff;
    // Shortens the wing to whole lobes so that the window ends on a zero of the sinc: with Nq 128
    // and rolloff 0.8 a lobe is 160 entries, so of 2945 entries those below 2880 are computed and
    // the rest stay 0.
    const int64_t Mwing =
        static_cast<int64_t>(std::llround(std::floor(static_cast<double>(e->wing_length) / perZero) * perZero));
    if (Mwing <= 0)
        return -1;
    const int64_t Nwing = e->wing_length;
    std::vector<double> c(static_cast<size_t>(Nwing + 1), 0.0);
    // The limit of sin(x * rolloff) / x at 0, where the formula would divide by zero.
    c[0] = rolloff;
    const double i0Beta = besselI0(e->beta);
    for (int64_t i = 1; i < Mwing && i <= Nwing; ++i)
    {
        const double x = pi * static_cast<double>(i) / static_cast<double>(Nq);
        c[static_cast<size_t>(i)] = std::sin(x * rolloff) / x;
        if (e->beta > 2.0f)
        {
            const double r = static_cast<double>(i) / static_cast<double>(Mwing);
            c[static_cast<size_t>(i)] *= besselI0(e->beta * std::sqrt(1.0 - r * r)) / i0Beta;
        }
    }
    // Sums the weights a constant input meets at phase 0, both wings included; dividing by it
    // gives unit gain there.
    double dc = c[0];
    for (int64_t i = Nq; i < Mwing && i <= Nwing; i += Nq)
        dc += 2.0 * c[static_cast<size_t>(i)];
    e->coefficients.assign(static_cast<size_t>(Nwing + 2), 0.0f);
    for (int64_t i = 0; i <= Nwing; ++i)
        e->coefficients[static_cast<size_t>(i + 1)] = static_cast<float>(c[static_cast<size_t>(i)] / dc);
    // The filter is symmetric, so entry -1 equals entry 1.
    e->coefficients[0] = e->coefficients[2];

    if (e->mode == -1)
        e->reach = Nwing / e->reduced_output;
    else
    {
        const double scaled = static_cast<double>(fraction_one) * 128.0;
        // When downsampling, smaller steps through the table stretch the filter over more inputs
        // and lower its cutoff to suit the output rate: 48000 to 44100 steps about 117.6 entries
        // per input instead of 128.
        e->coefficient_step = e->factor < 1.0f
                                  ? static_cast<int64_t>(std::llround(static_cast<double>(e->factor) * scaled))
                                  : static_cast<int64_t>(scaled);
        if (e->coefficient_step <= 0)
            return -1;
        e->reach = (Nwing * fraction_one) / e->coefficient_step;
    }
    e->offset = e->reach + 10;
    const double f = e->factor;
    // Also refuses ratios whose margins alone overfill the buffer, as the right side is then
    // negative.
    if (1.0 / f + f > static_cast<double>(x_effect::buffer_size - 2 * e->offset))
        return -1;
    // Starts behind offset zeros that stand in for earlier input, so the first output is centred
    // on the first input value.
    e->play_position = e->offset;
    e->read_position = e->offset;
    e->time = static_cast<double>(e->offset);
    e->exact_time = e->offset * Nq;
    e->input_size =
        2 * e->offset + static_cast<int64_t>(static_cast<double>(x_effect::buffer_size - 2 * e->offset) / (1.0 + f));
    e->output_size = x_effect::buffer_size - e->input_size;
    e->buffer.reset(new (std::nothrow) float[x_effect::buffer_size]());
    if (!e->buffer)
        return -1;
    e->ready = true;
    return 0;
}

int x_resample_flow(x_effect* e, const float* in, float* out, long* inCount, long* outCount)
{
    if (e == nullptr || !e->ready || inCount == nullptr || outCount == nullptr)
        return -1;
    float* x = e->buffer.get();
    const int64_t room = e->input_size - e->read_position;
    if (room <= 0)
    {
        *inCount = 0;
        *outCount = 0;
        return -1;
    }
    const int64_t taken = std::min<int64_t>(room, std::max<long>(*inCount, 0));
    if (in != nullptr)
        std::memcpy(x + e->read_position, in, static_cast<size_t>(taken) * sizeof(float));
    else
        std::fill(x + e->read_position, x + e->read_position + taken, 0.0f);
    e->read_position += taken;

    const int64_t limit = e->read_position - e->offset; // outputs need this much look-ahead
    const long wanted = std::max<long>(*outCount, 0);
    long produced = 0;
    const bool down = e->factor < 1.0f;
    while (produced < wanted)
    {
        float v = 0.0f;
        if (e->mode == -1)
        {
            const int64_t base = e->exact_time / e->reduced_output;
            if (base >= limit)
                break;
            const int64_t T = e->exact_time % e->reduced_output;
            // The left wing starts T past the input at base, the right one at the remaining
            // distance to the next input.
            v = exactWing(*e, x, base, -1, T) + exactWing(*e, x, base, 1, e->reduced_output - T);
            e->exact_time += e->reduced_input;
        }
        else
        {
            const int64_t base = static_cast<int64_t>(e->time);
            if (base >= limit)
                break;
            const double T = e->time - static_cast<double>(base);
            const auto step = static_cast<double>(e->coefficient_step);
            v = interpolatedWing(*e, x, base, -1, static_cast<int64_t>(T * step))
                + interpolatedWing(*e, x, base, 1, static_cast<int64_t>((1.0 - T) * step));
            e->time += 1.0 / static_cast<double>(e->factor);
        }
        // The stretched filter sums about 1 / factor times as many weights, so the gain is scaled
        // back.
        if (down)
            v *= e->factor;
        out[produced++] = v;
    }

    // Keep the inputs that later outputs still need at the front.
    const int64_t base = e->mode == -1 ? e->exact_time / e->reduced_output : static_cast<int64_t>(e->time);
    // Leaves offset inputs before the next position, enough for the left wing; both clocks then
    // move back by the same amount as the data.
    const int64_t drop = std::min(base - e->offset, e->read_position);
    if (drop > 0)
    {
        std::memmove(x, x + drop, static_cast<size_t>(e->read_position - drop) * sizeof(float));
        e->read_position -= drop;
        e->time -= static_cast<double>(drop);
        e->exact_time -= drop * e->reduced_output;
    }
    e->play_position = e->offset;
    *inCount = static_cast<long>(taken);
    *outCount = produced;
    return 0;
}

void x_resample_stop(x_effect* e)
{
    if (e == nullptr)
        return;
    e->buffer.reset();
    e->coefficients.clear();
    e->coefficients.shrink_to_fit();
    e->ready = false;
}

bool resample_channel(const float* in, size_t frames, int64_t inputRate, int64_t outputRate, std::vector<float>& out)
{
    out.clear();
    if (inputRate <= 0 || outputRate <= 0 || (in == nullptr && frames > 0))
        return false;
    x_effect e;
    e.input_rate = inputRate;
    e.output_rate = outputRate;
    e.rolloff = 0.80f;
    e.beta = 16.0f;
    e.zero_crossings = 45;
    e.mode = 1;
    if (x_resample_start(&e) != 0)
        return false;
    // Bounds that keep the size arithmetic inside 64 bits.
    if (frames > (uint64_t(1) << 32) || outputRate > (int64_t(1) << 30))
        return false;
    // Rounded up below: 1000 frames from 44100 to 48000 give 1089. The bounds above keep this
    // product at 2^62 or less.
    const uint64_t total = static_cast<uint64_t>(frames) * static_cast<uint64_t>(outputRate);
    const uint64_t targetWide = (total + static_cast<uint64_t>(inputRate) - 1) / static_cast<uint64_t>(inputRate);
    if (targetWide > (uint64_t(1) << 34))
        return false;
    const auto target = static_cast<size_t>(targetWide);
    try
    {
        out.resize(target);
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        return false;
    }
    size_t consumed = 0;
    size_t produced = 0;
    while (produced < target)
    {
        // After the last frame, zeros supply the look-ahead that the final outputs wait for.
        const bool flushing = consumed >= frames;
        long inCount =
            flushing ? static_cast<long>(e.offset) : static_cast<long>(std::min<size_t>(frames - consumed, 1 << 20));
        long outCount = static_cast<long>(std::min<size_t>(target - produced, 1 << 20));
        const int result =
            x_resample_flow(&e, flushing ? nullptr : in + consumed, out.data() + produced, &inCount, &outCount);
        // A call that neither takes nor yields anything would otherwise repeat forever.
        if (result != 0 || (inCount == 0 && outCount == 0))
            break;
        if (!flushing)
            consumed += static_cast<size_t>(inCount);
        produced += static_cast<size_t>(outCount);
    }
    x_resample_stop(&e);
    out.resize(produced);
    return true;
}
