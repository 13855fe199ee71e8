/*
 * Turns a kit, or several, into a list of timed hits ready for rendering. composeGroove() draws
 * the tempo, asks the casting function for each stem's instruments, places them as voices, and
 * decides which stems play and how loud. A Composer then adds hits, either freely scattered or on
 * a bar pattern, and the list is sorted by time at the end. Choices come from the one random
 * source passed through the calls, so adding, removing or moving a draw changes what is composed
 * after it for the same seed.
 */
#include "corpus/Groove.h"

#include <algorithm>
#include <cmath>

namespace drumcorpus
{
namespace
{
// Instruments of a stem for this groove: the lead kit's own, or, now and then,
// another kit's (always when the lead kit has none and a lender has some).
std::vector<const LoadedInstrument*> castStem(CorpusRandom& random, const GrooveSources& sources, int stem)
{
    // Only kits other than the lead that have this stem can lend. With none, no random number is
    // drawn here and the lead kit is used.
    std::vector<const LoadedKit*> lenders;
    for (const auto* kit : sources.lenders)
        if (kit != sources.kit && kit->has(stem))
            lenders.push_back(kit);

    const LoadedKit* from = sources.kit;
    if (!lenders.empty())
    {
        // The chance to borrow is 0.2 when the lead kit has the stem, 0.6 for a missing `other`
        // and 0.75 for the remaining missing stems. If the draw fails for a missing stem, `from`
        // stays the lead kit and the stem gets no voices.
        const double borrow = sources.kit->has(stem) ? 0.2 : (stem == other ? 0.6 : 0.75);
        if (random.chance(borrow))
            from = random.pick(lenders);
    }
    return pickInstruments(random, *from, stem);
}

// `side` mirrors the kit as a whole: hats and ride take opposite sides and the toms sweep across,
// so one sign must serve all voices of a groove. Kick and snare stay near the centre.
float placeVoice(CorpusRandom& random, int stem, int voice, int voices, float side)
{
    switch (stem)
    {
        case kick: return (float) random.uniform(-0.1, 0.1);
        case snare: return (float) random.uniform(-0.15, 0.15);
        case hh: return side * (float) random.uniform(0.15, 0.6);
        case ride: return -side * (float) random.uniform(0.2, 0.6);
        case toms:
        {
            // Spreads the toms evenly from -0.6 to 0.6: three voices sit at -0.6, 0 and 0.6 before
            // `side` and the jitter. A single tom stays central, which also avoids dividing by
            // zero.
            const float spread = voices > 1 ? -0.6f + 1.2f * (float) voice / (float) (voices - 1) : 0.0f;
            return std::clamp(side * spread + (float) random.uniform(-0.1, 0.1), -1.0f, 1.0f);
        }
        default: return (float) random.uniform(-0.8, 0.8);
    }
}

// Picks at random among the layers whose velocity range holds the hit, so overlapping or equal
// ranges alternate. If the velocity falls in a gap, the layer with the closest bound wins: for
// ranges 0 to 0.3 and 0.5 to 1, velocity 0.35 takes the first (0.05 away against 0.15). The
// instrument needs at least one layer for the index to be valid.
int chooseLayer(CorpusRandom& random, const LoadedInstrument& instrument, float velocity)
{
    std::vector<int> matching;
    int nearest = 0;
    float nearestDistance = 1e9f;
    for (std::size_t i = 0; i < instrument.layers.size(); ++i)
    {
        const auto& layer = instrument.layers[i];
        if (velocity >= layer.minVelocity && velocity <= layer.maxVelocity)
            matching.push_back((int) i);
        const float distance = std::min(std::abs(velocity - layer.minVelocity), std::abs(velocity - layer.maxVelocity));
        if (distance < nearestDistance)
        {
            nearestDistance = distance;
            nearest = (int) i;
        }
    }
    return matching.empty() ? nearest : random.pick(matching);
}

// Adds hits to a groove whose length, tempo and voices are already set; it holds references, so
// both objects must outlive it.
struct Composer
{
    CorpusRandom& random;
    Groove& groove;
    // Scale in seconds of the random timing error added to each hit.
    double humanise = 0.0;

    bool has(int stem) const { return !groove.voices[(std::size_t) stem].empty(); }
    int voiceCount(int stem) const { return (int) groove.voices[(std::size_t) stem].size(); }

    // The single place where hits are added. It ignores stems without voices and limits the voice
    // index, so callers may ask for voice 1 of a stem that has one voice and get voice 0.
    void hit(int stem, int voice, double time, float velocity)
    {
        if (!has(stem))
            return;
        // The shift comes before the end check, so a hit pushed past the end is dropped. Times
        // below zero are kept, since their tails can ring into the clip.
        time += random.normal() * humanise;
        if (time >= groove.seconds)
            return;
        velocity = std::clamp(velocity + (float) (random.normal() * 0.06), 0.05f, 1.0f);
        GrooveHit h;
        h.stem = stem;
        h.voice = std::clamp(voice, 0, voiceCount(stem) - 1);
        // Chosen from the velocity after its variation and limits, so the sample matches the
        // velocity stored with the hit.
        h.layer = chooseLayer(random, *groove.voices[(std::size_t) stem][(std::size_t) h.voice].instrument, velocity);
        h.time = time;
        h.velocity = velocity;
        groove.hits.push_back(h);
    }

    // Scatters hits for each active stem independently, without tempo or grid. An active stem has
    // at least one voice, which random.index() relies on.
    void composeFree(const std::array<bool, stemCount>& active)
    {
        for (int stem = 0; stem < stemCount; ++stem)
        {
            if (!active[(std::size_t) stem])
                continue;
            const double rate = random.uniform(0.4, 5.0);
            // Starts up to a second before the clip, so that it can open on sounds already
            // ringing.
            double t = -random.uniform(0.0, 1.0);
            while (true)
            {
                // Exponentially distributed gaps make the hits a Poisson process averaging `rate`
                // per second: a draw of 0.5 at rate 2 gives 0.693 / 2, about 0.35 s. Taking 1
                // minus the draw keeps the logarithm finite when the draw is 0.
                t += -std::log(1.0 - random.uniform()) / rate;
                if (t >= groove.seconds)
                    break;
                hit(stem, random.index(voiceCount(stem)), t, (float) random.uniform(0.1, 1.0));
            }
        }
    }

    // Draws the settings that hold for the groove first, then walks bar by bar and step by step,
    // rolling each step's chances anew so that bars resemble each other without being copies.
    void composePattern(const std::array<bool, stemCount>& active)
    {
        const bool triplet = random.chance(0.2);
        const int stepsPerBeat = triplet ? 3 : 4;
        const int stepsPerBar = 4 * stepsPerBeat;
        // At 120 beats per minute with four steps to a beat, a step lasts 0.125 s and a bar of 16
        // steps 2 s.
        const double stepSeconds = 60.0 / groove.tempo / stepsPerBeat;
        const double barSeconds = stepSeconds * stepsPerBar;
        // Delay of the odd steps, as a fraction of a step; triplet grids get none.
        const double swing = (!triplet && random.chance(0.3)) ? random.uniform(0.05, 0.3) : 0.0;
        // Begins up to one bar early, so the clip can open anywhere in a bar.
        const double start = -random.uniform(0.0, barSeconds);
        // An upper bound, as the loop also stops at the clip's end. For 2.96 s, a start of -1 and
        // 2 s bars this gives 3, and the third bar, starting at 3 s, is not played.
        const int bars = (int) std::ceil((groove.seconds - start) / barSeconds) + 1;

        // One bar of kick and snare, varied a little from bar to bar.
        std::vector<double> kickChance((std::size_t) stepsPerBar), ghostChance((std::size_t) stepsPerBar, 0.0);
        const double busy = random.uniform(0.03, 0.3);
        for (int s = 0; s < stepsPerBar; ++s)
        {
            const bool onBeat = s % stepsPerBeat == 0;
            // Each step becomes either likely or nearly silent for the whole groove, which makes
            // the kick pattern recognisable from bar to bar.
            kickChance[(std::size_t) s] = random.chance(onBeat ? 0.35 : busy) ? random.uniform(0.6, 1.0) : 0.02;
        }
        // Set after the loop so that the downbeat's kick overrides whatever was drawn for it.
        kickChance[0] = 0.97;
        const double ghosts = random.chance(0.5) ? random.uniform(0.02, 0.2) : 0.0;
        for (auto& g : ghostChance)
            g = ghosts;
        const bool halfTime = random.chance(0.15);

        // Timekeeping: hi-hat, ride or both, at a steady rate; switches between sections.
        int keeper = random.chance(0.65) ? hh : (random.chance(0.7) ? ride : -1);
        // Hats and ride stand in for each other when one is inactive. If both are, the keeper ends
        // as an inactive stem and the check in the step loop silences it. A keeper of -1 means
        // hats at the chosen rate with the ride on the beats.
        if (keeper == hh && !active[hh])
            keeper = ride;
        if (keeper == ride && !active[ride])
            keeper = hh;
        // Steps between strokes; the repeated 2 makes eighth notes twice as likely as sixteenths
        // or quarters.
        const std::vector<int> rates = triplet ? std::vector<int> { 1, 3 } : std::vector<int> { 1, 2, 2, 4 };
        const int rate = random.pick(rates);
        const double openChance = random.chance(0.5) ? random.uniform(0.05, 0.3) : 0.0;
        const int fillEvery = random.pick(std::vector<int> { 2, 4, 4, 8 });
        const double fillChance = random.uniform(0.4, 0.95);
        const double crashChance = random.uniform(0.05, 0.4);

        // Extra percussion: quarters, offbeats, backbeats or sparse hits.
        const int otherStyle = random.index(4);
        const double otherSparse = random.uniform(0.05, 0.25);

        const float kickLevel = (float) random.uniform(0.55, 1.0);
        const float snareLevel = (float) random.uniform(0.55, 1.0);
        const float keepLevel = (float) random.uniform(0.35, 0.9);

        // Makes the first bar open with a crash when that stem is active; later it is set after
        // fills.
        bool crashNext = true;
        for (int bar = 0; bar < bars; ++bar)
        {
            const double barStart = start + bar * barSeconds;
            if (barStart >= groove.seconds)
                break;
            // At every fourth bar, a quarter chance to change timekeeper. Hats go to the ride if
            // it is active; otherwise the hats take over if active, also from the -1 mode.
            if (bar > 0 && bar % 4 == 0 && random.chance(0.25))
                keeper = keeper == hh && active[ride] ? ride : (active[hh] ? hh : keeper);
            const bool fill = (bar % fillEvery == fillEvery - 1) && random.chance(fillChance);
            // A fill takes the last one or two beats: from step 12 or 8 of 16. Without a fill the
            // start lies past the last step, so the fill branch is not entered.
            const int fillStart = fill ? stepsPerBar - stepsPerBeat * (random.chance(0.5) ? 1 : 2) : stepsPerBar;
            const double tomsOutsideFill = random.chance(0.3) ? 0.03 : 0.0;
            int tomVoice = 0;

            for (int s = 0; s < stepsPerBar; ++s)
            {
                double t = barStart + s * stepSeconds;
                if (s % 2 == 1)
                    t += swing * stepSeconds;
                const bool onBeat = s % stepsPerBeat == 0;
                const int beat = s / stepsPerBeat;
                const float accent = onBeat ? 1.0f : 0.8f;

                if (s >= fillStart)
                {
                    if (random.chance(0.75))
                    {
                        if (has(toms) && active[toms] && random.chance(0.75))
                        {
                            // The voice moves on after about half of the tom hits and stops at the
                            // last, so a fill runs through the toms in kit order.
                            hit(toms, tomVoice, t, (float) random.uniform(0.6, 1.0));
                            if (random.chance(0.5))
                                tomVoice = std::min(tomVoice + 1, voiceCount(toms) - 1);
                        }
                        else
                        {
                            hit(snare, 0, t, (float) random.uniform(0.5, 1.0));
                        }
                    }
                    if (onBeat && active[kick] && random.chance(0.5))
                        hit(kick, 0, t, kickLevel);
                    // A fill replaces the regular pattern for its steps, timekeeping included.
                    continue;
                }

                if (s == 0 && active[crash] && (crashNext || random.chance(crashChance)))
                {
                    hit(crash, random.index(voiceCount(crash)), t, (float) random.uniform(0.6, 1.0));
                    crashNext = false;
                }
                if (active[kick] && random.chance(kickChance[(std::size_t) s]))
                    hit(kick, random.chance(0.9) ? 0 : 1, t, kickLevel * accent);
                if (active[snare])
                {
                    // Beats count from 0, so the backbeat falls on the second and fourth beats, or
                    // on the third alone in half time.
                    const bool backbeat = halfTime ? (beat == 2 && onBeat) : ((beat == 1 || beat == 3) && onBeat);
                    if (backbeat && random.chance(0.97))
                        hit(snare, 0, t, snareLevel);
                    else if (random.chance(ghostChance[(std::size_t) s]))
                        hit(snare, random.chance(0.8) ? 0 : 1, t, (float) random.uniform(0.1, 0.35));
                }
                if (keeper >= 0 && active[(std::size_t) keeper] && s % rate == 0)
                {
                    // Open strokes fall only between beats, so a rate equal to the steps per beat
                    // has none. The last hat voice is used for them, which is the ordinary one
                    // when there is only one.
                    const bool open = keeper == hh && !onBeat && random.chance(openChance);
                    const int voice = open ? voiceCount(hh) - 1 : 0;
                    hit(keeper, voice, t, keepLevel * (onBeat ? 1.0f : 0.75f));
                }
                if (keeper == -1 && s % rate == 0)
                {
                    if (active[hh])
                        hit(hh, 0, t, keepLevel);
                    if (active[ride] && onBeat)
                        hit(ride, 0, t, keepLevel);
                }
                if (active[toms] && random.chance(tomsOutsideFill))
                    hit(toms, random.index(voiceCount(toms)), t, (float) random.uniform(0.4, 1.0));
                if (active[other])
                {
                    bool play = false;
                    switch (otherStyle)
                    {
                        case 0: play = onBeat; break;
                        // The halfway step of a beat: step 2 of 4, or step 1 of 3 in triplets.
                        case 1: play = s % stepsPerBeat == stepsPerBeat / 2; break;
                        case 2: play = onBeat && (beat == 1 || beat == 3); break;
                        default: play = random.chance(otherSparse); break;
                    }
                    if (play && random.chance(0.9))
                        hit(other, random.chance(0.8) ? 0 : random.index(voiceCount(other)), t,
                            (float) random.uniform(0.4, 1.0));
                }
            }
            // A fill usually leads into a crash on the next downbeat; when this fails, the
            // ordinary crash chance still applies there.
            if (fill)
                crashNext = random.chance(0.8);
        }
    }
};
}

std::vector<const LoadedInstrument*> pickInstruments(CorpusRandom& random, const LoadedKit& kit, int stem)
{
    // The pointers refer into the kit's own lists, so the kit must stay in place and unchanged
    // while the groove is used.
    std::vector<const LoadedInstrument*> cast;
    if (!kit.has(stem))
        return cast;
    const auto& instruments = kit.stems[(std::size_t) stem];
    // Keep up to a few instruments so a groove has a consistent sound.
    const int wanted = stem == toms ? 4 : (stem == hh ? 3 : 2);
    std::vector<int> order((std::size_t) instruments.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    // A full shuffle, then a cut to the wanted number, gives each instrument the same chance.
    // Sorting has to wait until after the cut, or the first instruments would be kept each time.
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[(std::size_t) random.index((int) i)]);
    order.resize(std::min<std::size_t>(order.size(), (std::size_t) wanted));
    std::sort(order.begin(), order.end()); // kit order: toms usually run high to low
    for (int i : order)
        cast.push_back(&instruments[(std::size_t) i]);
    return cast;
}

Groove composeGroove(CorpusRandom& random, const GrooveSources& sources, double seconds)
{
    return composeGroove(
        random, sources.kit->name, [&](int stem) { return castStem(random, sources, stem); }, seconds);
}

Groove composeGroove(CorpusRandom& random, const std::string& kitName, const StemCasting& cast, double seconds)
{
    Groove groove;
    groove.seconds = seconds;
    groove.kitName = kitName;
    groove.tempo = random.uniform(70.0, 180.0);
    const float side = random.chance(0.5) ? 1.0f : -1.0f; // drummer's or audience's view

    std::array<bool, stemCount> active {};
    for (int stem = 0; stem < stemCount; ++stem)
    {
        // Casting happens even for stems that are then left out: their voices stay in the groove,
        // but `active` keeps the patterns from using them.
        const auto instruments = cast(stem);
        auto& voices = groove.voices[(std::size_t) stem];
        for (std::size_t i = 0; i < instruments.size(); ++i)
        {
            GrooveVoice voice;
            voice.instrument = instruments[i];
            voice.pan = placeVoice(random, stem, (int) i, (int) instruments.size(), side);
            voice.pitch = random.chance(0.5) ? (float) random.uniform(0.95, 1.05) : 1.0f;
            voices.push_back(voice);
        }
        // Some grooves leave a stem out, so silence is learned too.
        const double presence = stem == other ? 0.55 : (stem == kick || stem == snare ? 0.95 : 0.85);
        active[(std::size_t) stem] = !voices.empty() && random.chance(presence);
        // Level balance between the stems.
        groove.stemGain[(std::size_t) stem] = (float) std::pow(10.0, random.uniform(-10.0, 3.0) / 20.0);
    }
    groove.chokeHats = random.chance(0.85);
    // Decibels to a linear factor: -12 dB is about 0.25 and -0.5 dB about 0.94.
    groove.peakLevel = (float) std::pow(10.0, random.uniform(-12.0, -0.5) / 20.0);

    // Built only now because it reads the voices and the tempo while composing.
    Composer composer { random, groove, random.uniform(0.0, 0.015) };
    if (random.chance(0.25))
        composer.composeFree(active);
    else
        composer.composePattern(active);
    // Hits arrive stem by stem or with shifted times, hence the sort; being stable, it keeps hits
    // at the same time in the order they were composed.
    std::stable_sort(groove.hits.begin(), groove.hits.end(),
                     [](const GrooveHit& a, const GrooveHit& b) { return a.time < b.time; });
    return groove;
}
}
