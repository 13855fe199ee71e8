#include "corpus/RoomResponse.h"

#include <algorithm>
#include <cmath>

namespace drumcorpus
{
StereoAudio drawRoomResponse(CorpusRandom& random, std::size_t maxFrames)
{
    constexpr double rate = corpusSampleRate;
    const double rt60 = 0.15 * std::pow(10.0, random.uniform()); // 0.15 .. 1.5 s, log-uniform
    const double preDelay = random.uniform(0.001, 0.02);
    const double earlySpan = random.uniform(0.01, 0.05);
    const double lowDecay = 6.907755 / (rt60 * rate); // nepers per frame: -60 dB after rt60
    const double highDecay = lowDecay * random.uniform(1.5, 4.0);
    const double darkness = random.uniform(0.1, 0.5); // one-pole coefficient of the tail's body
    const int reflections = 3 + random.index(8);
    const double earlyLevel = random.uniform(0.5, 2.0);

    const auto frames = std::min(maxFrames, (std::size_t)((preDelay + rt60) * rate));
    StereoAudio response;
    response.resize(std::max<std::size_t>(frames, 1));
    const auto start = (std::size_t)(preDelay * rate);
    const double tailStart = earlySpan * 0.5 * rate; // the diffuse tail builds up over the early span
    for (auto* channel : { &response.left, &response.right })
    {
        auto& out = *channel;
        double low = 0.0;
        for (std::size_t i = start; i < out.size(); ++i)
        {
            const double t = (double) (i - start);
            // Uniform noise of unit variance: as good a tail as Gaussian, and cheaper.
            const double noise = random.uniform(-1.7320508075688772, 1.7320508075688772);
            low += darkness * (noise - low);
            const double build = std::min(1.0, t / std::max(tailStart, 1.0));
            out[i] = (float) (build * (low * std::exp(-lowDecay * t) + (noise - low) * std::exp(-highDecay * t)));
        }
        // Early reflections: single taps, later ones weaker.
        for (int r = 0; r < reflections; ++r)
        {
            const double delay = random.uniform(0.0, earlySpan);
            const auto at = start + (std::size_t)(delay * rate);
            if (at >= out.size())
                continue;
            const double sign = random.chance(0.5) ? 1.0 : -1.0;
            out[at] +=
                (float) (sign * earlyLevel * random.uniform(0.3, 1.0) * std::exp(-lowDecay * delay * rate) * 8.0);
        }
        // Cut short responses with a fade rather than a step.
        const std::size_t fade = std::min<std::size_t>(out.size(), corpusSampleRate / 50);
        for (std::size_t i = 0; i < fade; ++i)
            out[out.size() - 1 - i] *= (float) i / (float) fade;
        double energy = 0.0;
        for (float x : out)
            energy += (double) x * x;
        if (energy > 0.0)
            for (auto& x : out)
                x = (float) (x / std::sqrt(energy));
    }
    return response;
}
}
