#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Band-limited interpolation with a Kaiser-windowed sinc low-pass kept as a
// one-sided coefficient table: exact coefficients when the reduced rate ratio
// is small, quadratically interpolated ones otherwise. Load-time only.
struct x_effect
{
    static constexpr int64_t buffer_size = 8192;
    static constexpr int64_t max_wing = 10239;

    int64_t input_rate = 0;
    int64_t output_rate = 0;
    float factor = 1.0f;
    float rolloff = 0.80f;
    float beta = 16.0f;
    int32_t mode = 1; // 1 interpolated, -1 exact (chosen by start)
    int64_t zero_crossings = 45;
    int64_t wing_length = 0;         // Nwing
    int64_t table_resolution = 0;    // Nq
    std::vector<float> coefficients; // Nwing + 2 entries; index 0 holds entry -1
    double time = 0.0;
    int64_t coefficient_step = 0; // dhb
    int64_t reduced_input = 1;    // a
    int64_t reduced_output = 1;   // b
    int64_t exact_time = 0;       // t
    int64_t reach = 0;            // Xh
    int64_t offset = 0;           // Xoff
    int64_t read_position = 0;    // Xread: valid input values in the buffer
    int64_t play_position = 0;    // Xp
    int64_t input_size = 0;       // Xsize
    int64_t output_size = 0;      // Ysize
    std::unique_ptr<float[]> buffer;
    bool ready = false; // start succeeded
};

// Prepares a conversion from the record's rates, rolloff, beta, zero
// crossings and mode. Returns 0, or -1 (record not ready) for parameters it
// cannot serve.
int x_resample_start(x_effect* effect);

// Consumes up to *inCount values of in (zeros when in is null) and produces
// up to *outCount values; both counts then hold what was consumed and
// produced. Returns 0, or -1 when the record is not ready or its input
// buffer is already full.
int x_resample_flow(x_effect* effect, const float* in, float* out, long* inCount, long* outCount);

// Frees the record's buffers.
void x_resample_stop(x_effect* effect);

// Converts one channel from inputRate to outputRate. The result holds
// ceil(frames × outputRate / inputRate) values. Returns false, leaving out
// empty, for rates the converter cannot serve.
bool resample_channel(const float* in, size_t frames, int64_t inputRate, int64_t outputRate, std::vector<float>& out);
