/*
 * Adds a decaying tail to audio by running delay lines sample by sample. The scaled sum of a
 * channel pair feeds a left and a right Channel, in which parallel combs are summed and then
 * passed through the all-passes in turn; the width setting decides how far the two tails cross
 * over. The delay buffers live inside process, so no state passes between items or calls.
 */
#include "training/data/RoomReverb.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace pexora
{
namespace
{
constexpr std::array<int, 8> comb_tunings { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr std::array<int, 4> allpass_tunings { 556, 441, 341, 225 };
constexpr int stereo_spread = 23;
constexpr double tuning_rate = 44100.0;
constexpr float input_gain = 0.015f;

// The feedback path holds a one-pole low-pass, so high frequencies fade faster with each trip
// round the buffer.
struct Comb
{
    std::vector<float> buffer;
    size_t position = 0;
    float last = 0.0f;

    float process(float input, float feedback, float damp)
    {
        // Read before the slot is overwritten: it holds what was stored buffer.size() samples ago,
        // and that distance is the delay.
        const float output = buffer[position];
        last = output * (1.0f - damp) + last * damp;
        buffer[position] = input + last * feedback;
        position = (position + 1) % buffer.size();
        return output;
    }
};

struct AllPass
{
    std::vector<float> buffer;
    size_t position = 0;

    float process(float input)
    {
        const float delayed = buffer[position];
        buffer[position] = input + delayed * 0.5f;
        position = (position + 1) % buffer.size();
        return delayed - input;
    }
};

struct Channel
{
    std::vector<Comb> combs;
    std::vector<AllPass> allpasses;

    // Delays are given for 44100 Hz and scaled to keep their duration: at 22050 Hz the first comb
    // has 558 samples on the left and (1116 + 23) * 0.5, cut to 569, on the right. The floor of 1
    // keeps the buffers from being empty, which would make the modulo in process divide by zero.
    Channel(double scale, int spread)
    {
        for (const auto tuning : comb_tunings)
            combs.push_back(
                { std::vector<float>(static_cast<size_t>(std::max(1.0, (tuning + spread) * scale)), 0.0f) });
        for (const auto tuning : allpass_tunings)
            allpasses.push_back(
                { std::vector<float>(static_cast<size_t>(std::max(1.0, (tuning + spread) * scale)), 0.0f) });
    }

    float process(float input, float feedback, float damp)
    {
        float out = 0.0f;
        for (auto& comb : combs)
            out += comb.process(input, feedback, damp);
        for (auto& allpass : allpasses)
            out = allpass.process(out);
        return out;
    }
};

void checkUnit(double value, const char* name)
{
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(value >= 0.0 && value <= 1.0))
        throw std::invalid_argument(std::string("reverb ") + name + " must lie between 0 and 1");
}
}

RoomReverb::RoomReverb(Settings settings_) : settings(settings_)
{
    checkUnit(settings.room_size, "room_size");
    checkUnit(settings.damping, "damping");
    checkUnit(settings.wet_level, "wet_level");
    checkUnit(settings.dry_level, "dry_level");
    checkUnit(settings.width, "width");
}

torch::Tensor RoomReverb::process(const torch::Tensor& samples, double sample_rate) const
{
    if (sample_rate <= 0)
        throw std::invalid_argument("reverb: the sample rate must be positive");
    const auto shape = samples.sizes().vec();
    const auto length = samples.size(-1);
    const auto channelCount = samples.dim() < 2 ? 1 : samples.size(-2);
    // Leading axes fold into one: 3 x 4 x 2 x 1000 becomes 12 x 2 x 1000, and a one-dimensional
    // input becomes 1 x 1 x length.
    const auto in = samples.to(torch::kFloat).contiguous().reshape({ -1, channelCount, length });
    auto out = torch::empty_like(in);

    // A room_size from 0 to 1 maps to 0.7 to 0.98, and 0.5 gives 0.84. Staying below 1 is what
    // makes the tail die away.
    const float feedback = static_cast<float>(settings.room_size * 0.28 + 0.7);
    const float damp = static_cast<float>(settings.damping * 0.4);
    const float wet = static_cast<float>(settings.wet_level * 3.0);
    const float dry = static_cast<float>(settings.dry_level * 2.0);
    // The two shares add up to wet: width 1 splits it 1 and 0, width 0.5 splits it 0.75 and 0.25,
    // and width 0 gives both sides the same tail.
    const float wetOwn = wet * static_cast<float>(settings.width / 2.0 + 0.5);
    const float wetOther = wet * static_cast<float>((1.0 - settings.width) / 2.0);
    const double scale = sample_rate / tuning_rate;

    auto source = in.accessor<float, 3>();
    auto target = out.accessor<float, 3>();
    for (int64_t item = 0; item < in.size(0); ++item)
        for (int64_t first = 0; first < channelCount; first += 2)
        {
            // Channels in pairs share their tails; a lone channel keeps its own.
            const bool pair = first + 1 < channelCount;
            // Buffers start silent for each pair, so one item's tail cannot leak into the next.
            // Three channels make one pair and a lone channel.
            Channel left(scale, 0), right(scale, stereo_spread);
            for (int64_t t = 0; t < length; ++t)
            {
                const float l = source[item][first][t];
                const float r = pair ? source[item][first + 1][t] : l;
                const float input = (pair ? l + r : l) * input_gain;
                const float tailL = left.process(input, feedback, damp);
                if (!pair)
                {
                    // Width plays no part here, as there is no second tail to cross with.
                    target[item][first][t] = tailL * wet + l * dry;
                    continue;
                }
                const float tailR = right.process(input, feedback, damp);
                target[item][first][t] = tailL * wetOwn + tailR * wetOther + l * dry;
                target[item][first + 1][t] = tailR * wetOwn + tailL * wetOther + r * dry;
            }
        }
    return out.reshape(shape);
}
}
