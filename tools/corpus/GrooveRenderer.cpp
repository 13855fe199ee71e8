/*
 * Mixes a groove's hits into one stereo track per stem and sets a common level for the result.
 * renderGroove finds the voice and layer of each hit, works out its stop time and amplitude, and
 * passes them to addHit, which resamples, damps, fades and adds the sound to the stem. Hits
 * overlap by summing, so the stems are sized before the first hit, and the level can be set only
 * when all hits are in. Hits must come in time order, because the hat choke takes the first later
 * hat it finds.
 */
#include "corpus/Groove.h"

#include <algorithm>
#include <cmath>

namespace drumcorpus
{
namespace
{
// Adds one hit into a stem: constant-power panning, optional pitch change by
// linear interpolation, optional extra decay, cut off with a short fade at
// stopFrame (a choked hat).
void addHit(StereoAudio& out, const LoadedLayer& layer, const GrooveVoice& voice, const GrooveHit& hit, float amplitude,
            double stopTime)
{
    const double time = hit.time;
    // Pan from -1 to 1 becomes an angle from 0 to a quarter turn. The square root of two below
    // brings the centre to unity: pan 0 gives gains of 1 and 1, pan -1 gives 1.414 and 0.
    const double theta = (voice.pan + 1.0) * 0.25 * 3.141592653589793;
    const float gainLeft = amplitude * (float) (std::cos(theta) * std::sqrt(2.0));
    const float gainRight = amplitude * (float) (std::sin(theta) * std::sqrt(2.0));
    const auto& in = layer.audio;
    const double step = voice.pitch * hit.pitch;
    // The extra decay runs in the sample's own time, one factor per output frame.
    const bool damped = hit.damping > 0.0f;
    const double dampingPerFrame = std::exp(-(double) hit.damping * step / corpusSampleRate);
    double damping = -1.0;
    const long long total = (long long) out.frames();
    // Rounded up to the first frame not before the hit; position below makes up for the
    // difference. A hit at frame 100.25 starts at frame 101 and, at step 1, reads the sample from
    // 0.75.
    const long long first = (long long) std::ceil(time * corpusSampleRate);
    const long long sourceFrames = (long long) in.frames();
    // Output frames until the source runs out: 101 source frames at step 2 give 51. An empty
    // sample gives zero or less, so the loop never runs. The step has to be positive.
    const long long length = (long long) std::floor((double) (sourceFrames - 1) / step) + 1;
    const long long fadeFrames = corpusSampleRate / 100;
    // With no stop time this lies past the sample's end, so the fade never begins. Infinity must
    // not reach the integer cast.
    const long long stop =
        std::isfinite(stopTime) ? (long long) std::ceil(stopTime * corpusSampleRate) : first + length + fadeFrames;

    // A hit that starts before time zero loses the frames ahead of the output.
    for (long long k = std::max(0LL, -first); k < length; ++k)
    {
        const long long frame = first + k;
        if (frame >= total || frame >= stop + fadeFrames)
            break;
        const double position = (frame - time * corpusSampleRate) * step;
        if (position < 0.0)
            continue;
        const auto index = (std::size_t) position;
        // The sub-frame start can carry the last step over the end: 101 source frames, step 2 and
        // an offset of 0.75 frames put k = 50 at position 101.5.
        if (index >= (std::size_t) sourceFrames)
            break;
        const float fraction = (float) (position - (double) index);
        const std::size_t nextIndex = std::min(index + 1, (std::size_t) sourceFrames - 1);
        float l = in.left[index] + (in.left[nextIndex] - in.left[index]) * fraction;
        float r = in.right[index] + (in.right[nextIndex] - in.right[index]) * fraction;
        if (damped)
        {
            // The first frame rendered takes the exact decay for its position, which may already
            // be deep in the sample. Later frames multiply on from there, which saves an
            // exponential per frame.
            damping = damping < 0.0 ? std::exp(-(double) hit.damping * position / corpusSampleRate)
                                    : damping * dampingPerFrame;
            l *= (float) damping;
            r *= (float) damping;
        }
        if (frame >= stop)
        {
            const float fade = 1.0f - (float) (frame - stop) / (float) fadeFrames;
            l *= fade;
            r *= fade;
        }
        out.left[(std::size_t) frame] += gainLeft * l;
        out.right[(std::size_t) frame] += gainRight * r;
    }
}
}

RenderedGroove renderGroove(const Groove& groove)
{
    RenderedGroove rendered;
    const auto frames = (std::size_t) std::llround(groove.seconds * corpusSampleRate);
    for (auto& stem : rendered.stems)
        stem.resize(frames);
    rendered.mixture.resize(frames);

    for (std::size_t i = 0; i < groove.hits.size(); ++i)
    {
        // The stem, voice and layer indices are used unchecked, so a hit must refer to existing
        // entries.
        const auto& hit = groove.hits[i];
        const auto& voice = groove.voices[(std::size_t) hit.stem][(std::size_t) hit.voice];
        const auto& layer = voice.instrument->layers[(std::size_t) hit.layer];
        double stopTime = INFINITY;
        // Only a strictly later hat counts, so hats struck at the same time don't cut each other.
        if (hit.stem == hh && groove.chokeHats)
        {
            // One pair of hats: the next hat stroke ends the ringing one.
            for (std::size_t j = i + 1; j < groove.hits.size(); ++j)
                if (groove.hits[j].stem == hh && groove.hits[j].time > hit.time)
                {
                    stopTime = groove.hits[j].time;
                    break;
                }
        }
        // A hit's own choke can only shorten it: the earlier of the two stops wins.
        if (hit.choke > 0.0f)
            stopTime = std::min(stopTime, hit.time + (double) hit.choke);
        const float amplitude =
            hit.velocity * layer.gain * voice.instrument->level * groove.stemGain[(std::size_t) hit.stem];
        addHit(rendered.stems[(std::size_t) hit.stem], layer, voice, hit, amplitude, stopTime);
    }

    float peak = 0.0f;
    for (const auto& stem : rendered.stems)
        for (std::size_t f = 0; f < frames; ++f)
        {
            rendered.mixture.left[f] += stem.left[f];
            rendered.mixture.right[f] += stem.right[f];
        }
    auto peakOf = [frames](const StereoAudio& a) {
        float p = 0.0f;
        for (std::size_t f = 0; f < frames; ++f)
            p = std::max({ p, std::abs(a.left[f]), std::abs(a.right[f]) });
        return p;
    };
    // Where stems cancel, one of them can peak above the mixture, so both are measured. A mixture
    // peak of 0.5, a stem peak of 0.8 and a peakLevel of 0.9 give a scale of 1.125.
    peak = peakOf(rendered.mixture);
    for (const auto& stem : rendered.stems)
        peak = std::max(peak, peakOf(stem));
    // A silent groove stays as it is, which avoids dividing by zero.
    if (peak > 0.0f)
    {
        const float scale = groove.peakLevel / peak;
        for (auto& stem : rendered.stems)
            for (std::size_t f = 0; f < frames; ++f)
            {
                stem.left[f] *= scale;
                stem.right[f] *= scale;
            }
        // The mixture is the sum of the scaled stems, summed in stem order.
        rendered.mixture.resize(frames);
        for (const auto& stem : rendered.stems)
            for (std::size_t f = 0; f < frames; ++f)
            {
                rendered.mixture.left[f] += stem.left[f];
                rendered.mixture.right[f] += stem.right[f];
            }
    }
    return rendered;
}
}
