/*
 * Makes training examples on demand: random drum grooves rendered to one audio track per stem,
 * coloured, put in rooms, compressed and cropped. Set-up loads the sources, removes held-out and
 * unusable sounds, and indexes the remaining kits by stem and source. Each example then seeds its
 * own random stream from run seed, step and index, and changes nothing in the generator. All
 * choices within an example come from that one stream in sequence, so adding, removing or
 * reordering a draw changes everything drawn after it.
 */
#include "corpus/ExampleGenerator.h"

#include "corpus/CompressorGain.h"
#include "corpus/CorpusPlan.h"
#include "corpus/Groove.h"
#include "corpus/HeldOutSounds.h"
#include "corpus/RoomResponse.h"
#include "corpus/StemColouring.h"
#include "corpus/SynthKit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace drumcorpus
{
namespace
{
// Longest room response; the groove starts this early so rooms and
// compressors have settled when the crop begins.
constexpr double maxRoomSeconds = 1.25;
// Chance that a drum stem keeps the example's lead kit rather than a kit of
// its own: as often as the corpus tool keeps a groove's own kit, so each
// source weighs in as it does there (a soundfont's programs each lead),
// while a few stems still come from elsewhere. Extra percussion comes from
// any source as often as from the kit: the percussion-only sources have
// nothing else to lend.
constexpr double leadKitChance = 0.8;
constexpr double leadPercussionChance = 0.25;

std::uint64_t exampleSeed(std::uint64_t seed, std::int64_t step, std::int64_t index)
{
    // Its own stream: the fixed-corpus batches of the same run seed draw others.
    auto stepRandom = CorpusRandom::forItem(seed ^ 0x47454e4552415445ull, (std::uint64_t) step);
    // Step and index are mixed in one after the other, so the same index at another step starts a
    // different stream.
    return CorpusRandom::forItem(stepRandom.next(), (std::uint64_t) index).next();
}

bool isFinite(const StereoAudio& audio)
{
    for (std::size_t i = 0; i < audio.frames(); ++i)
        if (!std::isfinite(audio.left[i]) || !std::isfinite(audio.right[i]))
            return false;
    return true;
}

void addInto(StereoAudio& sum, const StereoAudio& audio, float gain)
{
    // The length of sum rules the loop, so audio must have at least as many frames.
    for (std::size_t i = 0; i < sum.frames(); ++i)
    {
        sum.left[i] += gain * audio.left[i];
        sum.right[i] += gain * audio.right[i];
    }
}

StereoAudio lastFrames(const StereoAudio& audio, std::size_t frames)
{
    StereoAudio out;
    // The audio must hold at least the frames asked for, since this unsigned subtraction would
    // wrap otherwise.
    const auto first = audio.frames() - frames;
    out.left.assign(audio.left.begin() + (std::ptrdiff_t) first, audio.left.end());
    out.right.assign(audio.right.begin() + (std::ptrdiff_t) first, audio.right.end());
    return out;
}

// Mix-bus compression, then sometimes a limiter.
std::vector<CompressorSettings> drawBusStages(CorpusRandom& random)
{
    std::vector<CompressorSettings> stages;
    // Thresholds are drawn as negative offsets and become absolute only in compressMixBus, which
    // adds the mixture's peak. Braces evaluate their items left to right, which keeps the order of
    // the draws the same for every compiler; function arguments would not.
    if (random.chance(0.6))
        stages.push_back({ -random.uniform(3.0, 20.0), random.uniform(1.5, 6.0), random.uniform(0.0003, 0.03),
                           random.uniform(0.04, 0.4) });
    if (random.chance(0.3))
        stages.push_back({ -random.uniform(1.0, 8.0), 20.0, 0.0001, random.uniform(0.02, 0.1) });
    return stages;
}
}

void varyHits(CorpusRandom& random, Groove& groove)
{
    // Both lists run parallel to groove.voices: each voice adds exactly one entry to each, zero
    // meaning no change, because hits look them up by voice index.
    std::array<std::vector<float>, stemCount> damping, choke;
    for (int stem = 0; stem < stemCount; ++stem)
        for (auto& voice : groove.voices[(std::size_t) stem])
        {
            // Half the voices are retuned by up to two semitones either way, a factor of about
            // 0.89 to 1.12.
            if (random.chance(0.5))
                voice.pitch *= (float) std::pow(2.0, random.uniform(-2.0, 2.0) / 12.0);
            double seconds = 0.0;
            // The longest layer stands for the instrument's length.
            for (const auto& layer : voice.instrument->layers)
                seconds = std::max(seconds, (double) layer.audio.frames() / corpusSampleRate);
            float nepers = 0.0f, stopAfter = 0.0f;
            if (stem == hh || stem == ride || stem == crash)
            {
                // Each cymbal its own decay, from choked to ringing out: most
                // kits' cymbals ring long, so a short or taped one would be a
                // sound no stem has. An extra decay brings it 30 dB down by a
                // time drawn from 0.08 to 2 s (never longer than it rings);
                // a grabbed ride or crash stops dead.
                const double draw = random.uniform();
                // Drawn evenly on a log scale, so short times are as likely as long ones: the
                // median is 0.4 s, not about 1 s. Both times are drawn even if unused, so each
                // cymbal voice takes the same number of draws here.
                const double thirtyDbSeconds = std::exp(random.uniform(std::log(0.08), std::log(2.0)));
                const double grabSeconds = std::exp(random.uniform(std::log(0.06), std::log(0.5)));
                // Thirty dB is a factor of 10 to the 1.5, or 3.45 nepers; reaching it in 0.5 s
                // needs 6.9 nepers per second. Of the rides and crashes 45% are damped, 15% are
                // grabbed and 40% keep their own decay. A hi-hat is never grabbed, so 55% stay as
                // they are.
                if (draw < 0.45)
                    nepers = (float) (std::log(std::pow(10.0, 1.5)) / thirtyDbSeconds);
                else if (draw < 0.6 && stem != hh)
                    stopAfter = (float) grabSeconds;
            }
            else if (random.chance(0.3))
            {
                // Over the sample's length the extra decay takes 4 to 50 dB off its end.
                nepers = (float) (random.uniform(0.5, 6.0) / std::max(seconds, 0.05));
            }
            damping[(std::size_t) stem].push_back(nepers);
            choke[(std::size_t) stem].push_back(stopAfter);
        }
    for (auto& hit : groove.hits)
    {
        // Replaces the hit's pitch with a small detuning of its own, a tenth of a semitone in
        // standard deviation; the voice's retuning is stored apart from it.
        hit.pitch = (float) std::pow(2.0, random.normal() * 0.1 / 12.0);
        const float voiceDamping = damping[(std::size_t) hit.stem][(std::size_t) hit.voice];
        // Hits of one voice share its decay and differ by at most a quarter, so they still sound
        // like one instrument. Zero is left alone, as it means no damping.
        if (voiceDamping > 0.0f)
            hit.damping = voiceDamping * (float) random.uniform(0.8, 1.25);
        const float voiceChoke = choke[(std::size_t) hit.stem][(std::size_t) hit.voice];
        if (voiceChoke > 0.0f)
            hit.choke = voiceChoke * (float) random.uniform(0.8, 1.25);
    }
}

// Takes the stages by value because their thresholds are shifted below. All stems must be as long
// as the first, whose length sizes the mixture.
void compressMixBus(std::array<StereoAudio, stemCount>& stems, std::vector<CompressorSettings> stages)
{
    if (stages.empty())
        return;
    StereoAudio mixture;
    mixture.resize(stems.front().frames());
    for (const auto& stem : stems)
        addInto(mixture, stem, 1.0f);
    // The floor keeps a silent mixture from taking the logarithm of zero. With a peak of 0.5,
    // about -6 dB, a threshold offset of -10 dB ends up at -16 dB.
    const double peakDb = 20.0 * std::log10((double) std::max(peakOf(mixture), 1e-12f));
    std::vector<float> gain(mixture.frames(), 1.0f);
    for (auto& stage : stages)
    {
        stage.thresholdDb += peakDb;
        // Every stage listens to the uncompressed mixture, and the gains are multiplied. As each
        // stem gets the same curve, the stems still add up to the compressed mixture.
        const auto stageGain = compressorGain(mixture, stage);
        for (std::size_t i = 0; i < gain.size(); ++i)
            gain[i] *= stageGain[i];
    }
    for (auto& stem : stems)
        applyGain(stem, gain);
}

float kitLevel(const LoadedKit& kit)
{
    const auto loudest = [](const LoadedInstrument& instrument) {
        float peak = 0.0f;
        for (const auto& layer : instrument.layers)
            peak = std::max(peak, peakOf(layer.audio) * layer.gain);
        return peak * instrument.level;
    };
    double sum = 0.0;
    int count = 0;
    for (int stem : { (int) kick, (int) snare })
        for (const auto& instrument : kit.stems[(std::size_t) stem])
        {
            sum += loudest(instrument);
            ++count;
        }
    if (count == 0)
        for (const auto& instruments : kit.stems)
            for (const auto& instrument : instruments)
            {
                sum += loudest(instrument);
                ++count;
            }
    return count > 0 && sum > 0.0 ? (float) (sum / count) : 1.0f;
}

// Works from the inside out, as each removal can empty the level above: layers, then instruments,
// then kits. Erasing shifts kits within the vector, so this must run before anyone keeps pointers
// to them.
void dropUnusableSounds(std::vector<LoadedKit>& kits, const std::function<void(const std::string&)>& say)
{
    for (auto& kit : kits)
        for (auto& instruments : kit.stems)
        {
            for (auto& instrument : instruments)
            {
                auto& layers = instrument.layers;
                const auto before = layers.size();
                layers.erase(std::remove_if(layers.begin(), layers.end(),
                                            [](const LoadedLayer& layer) {
                                                // Finiteness is tested first, so a peak is only
                                                // measured on real numbers. The limit of 1e-6 is 120
                                                // dB below full scale.
                                                return !isFinite(layer.audio) || peakOf(layer.audio) < 1e-6f;
                                            }),
                             layers.end());
                if (layers.size() != before)
                    say(kit.name + " | " + instrument.name + ": " + std::to_string(before - layers.size())
                        + " silent or broken sample(s) left out");
            }
            instruments.erase(std::remove_if(instruments.begin(), instruments.end(),
                                             [](const LoadedInstrument& i) { return i.layers.empty(); }),
                              instruments.end());
        }
    kits.erase(std::remove_if(kits.begin(), kits.end(),
                              [&](const LoadedKit& kit) {
                                  const bool empty = !kit.hasAnyInstrument();
                                  if (empty)
                                      say(kit.name + ": no instrument left on any stem; kit left out");
                                  return empty;
                              }),
               kits.end());
}

namespace
{
const GeneratorOptions& checked(const GeneratorOptions& options)
{
    if (options.cropFrames < 1024 || options.cropFrames > 30 * (std::size_t) corpusSampleRate)
        throw std::invalid_argument("the crop must be 1024 frames to 30 s long");
    // These range checks are written as negated comparisons so that a NaN, for which every
    // comparison is false, is rejected too.
    if (!(options.minGainDb <= options.maxGainDb) || options.minGainDb < -80.0 || options.maxGainDb > 24.0)
        throw std::invalid_argument("the stem gains must run from min_gain_db up to max_gain_db, "
                                    "within -80 to +24 dB");
    if (!(options.gainShare >= 0.0 && options.gainShare <= 1.0))
        throw std::invalid_argument("gain_share must be a chance from 0 to 1");
    if (!(options.synthShare >= 0.0 && options.synthShare <= 1.0))
        throw std::invalid_argument("synth_share must be a chance from 0 to 1");
    return options;
}
}

// Members are initialised in the order of their declaration, so settings and prerollFrames must be
// declared before convolution, whose size depends on both. At 44.1 kHz the preroll is 55125
// frames.
ExampleGenerator::ExampleGenerator(std::vector<LoadedKit> trainingKits, GeneratorOptions options)
    : kitList(std::move(trainingKits)), settings(checked(options)),
      prerollFrames((std::size_t)(maxRoomSeconds * corpusSampleRate)),
      convolution(FftConvolution::sizeFor(settings.cropFrames + prerollFrames))
{
    std::vector<std::string> sourceNames;
    for (const auto& kit : kitList)
    {
        // From here on the indexes hold addresses of kits inside kitList, so no kit may be added,
        // removed or reordered afterwards.
        kitLevels[&kit] = kitLevel(kit);
        if (kit.isDrumKit())
            drumKits.push_back(&kit);
        for (int stem = 0; stem < stemCount; ++stem)
        {
            if (!kit.has(stem))
                continue;
            auto& groups = sourcesOfStem[(std::size_t) stem];
            const auto source = kitSource(kit.name);
            // Kits from one source share a group, which is never empty, so front() is valid. With
            // one soundfont of nine programs and two Hydrogen kits, each source is picked a third
            // of the time and each program one time in 27.
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const SourceGroup& g) { return kitSource(g.front()->name) == source; });
            if (group == groups.end())
                groups.push_back({ &kit });
            else
                group->push_back(&kit);
        }
    }
    // A stem that no kit plays is acceptable only if synthesis is switched on, because example()
    // then fills it with a synthesised kit.
    for (int stem = 0; stem < stemCount; ++stem)
        if (sourcesOfStem[(std::size_t) stem].empty() && settings.synthShare <= 0.0)
            throw std::runtime_error("no training source plays a " + stemNames()[(std::size_t) stem]
                                     + " instrument, and synth_share is 0");
    if (drumKits.empty() && settings.synthShare <= 0.0)
        throw std::runtime_error("no training drum kit (kick, snare and hi-hat) and synth_share is 0");
}

ExampleGenerator ExampleGenerator::fromSources(const SourceOptions& sources, GeneratorOptions options,
                                               const std::function<void(const std::string&)>& say)
{
    // Synthesised kits are made anew inside each example and never pass through the loaded list,
    // so holding one out could not take effect.
    for (const auto& name : sources.heldOut)
        if (kitSource(name) == "synth")
            throw std::runtime_error("synthesised kits cannot be held out: " + name);
    auto kits = loadSourceKits(sources);
    dropHeldOutSounds(kits, sources.heldOut, say);
    // Planned exactly as the corpus tool plans: what it would only validate on
    // never reaches the generator, not even as a lender.
    const auto plan = planCorpus(kits, sources.heldOut);
    // The plan points into kits, so membership is tested by address. Moving a kit out leaves its
    // slot in place and the remaining addresses valid; after the clear below the plan's pointers
    // must not be used.
    std::vector<LoadedKit> training;
    for (auto& kit : kits)
        if (std::find(plan.lenders.begin(), plan.lenders.end(), &kit) != plan.lenders.end())
            training.push_back(std::move(kit));
    kits.clear();
    dropUnusableSounds(training, say);
    std::array<int, stemCount> instruments {};
    for (const auto& kit : training)
        for (int stem = 0; stem < stemCount; ++stem)
            instruments[(std::size_t) stem] += (int) kit.stems[(std::size_t) stem].size();
    std::string summary = "generator: " + std::to_string(training.size())
                          + " training kits (held out: " + joinList(sources.heldOut) + "), instruments per stem:";
    for (int stem = 0; stem < stemCount; ++stem)
        summary += " " + stemNames()[(std::size_t) stem] + "=" + std::to_string(instruments[(std::size_t) stem]);
    say(summary + "; samples resampled to 44.1 kHz stereo");
    return ExampleGenerator(std::move(training), options);
}

GeneratedExample ExampleGenerator::example(std::uint64_t seed, std::int64_t step, std::int64_t index) const
{
    CorpusRandom random(exampleSeed(seed, step, index));
    const std::size_t frames = prerollFrames + settings.cropFrames;

    // Where each stem's instruments come from.
    std::optional<LoadedKit> synthesised;
    const LoadedKit* lead = drumKits.empty() ? nullptr : random.pick(drumKits);
    std::array<const LoadedKit*, stemCount> origins {};
    std::array<bool, stemCount> fromSynth {};
    for (int stem = 0; stem < stemCount; ++stem)
    {
        const auto& groups = sourcesOfStem[(std::size_t) stem];
        // The share is drawn only when some source plays the stem; otherwise synthesis is the only
        // choice.
        fromSynth[(std::size_t) stem] = groups.empty() || random.chance(settings.synthShare);
        if (fromSynth[(std::size_t) stem])
            continue;
        if (lead && lead->has(stem) && random.chance(stem == other ? leadPercussionChance : leadKitChance))
            origins[(std::size_t) stem] = lead;
        else
            origins[(std::size_t) stem] = random.pick(random.pick(groups));
    }
    if (std::find(fromSynth.begin(), fromSynth.end(), true) != fromSynth.end())
    {
        // One synthesised kit serves all the stems that need it, so they sound as if they belong
        // together.
        synthesised = synthKit(random.next(), 0, SynthCymbals::likeSampledKits);
        synthesised->name = "synth";
        for (int stem = 0; stem < stemCount; ++stem)
            if (fromSynth[(std::size_t) stem])
                origins[(std::size_t) stem] = &*synthesised;
    }

    auto groove = composeGroove(
        random, "generated", [&](int stem) { return pickInstruments(random, *origins[(std::size_t) stem], stem); },
        (double) frames / corpusSampleRate);
    varyHits(random, groove);
    for (int stem = 0; stem < stemCount; ++stem)
    {
        const auto* origin = origins[(std::size_t) stem];
        // Levels are cached by address for loaded kits; a synthesised kit is not among them and is
        // measured here.
        const auto known = kitLevels.find(origin);
        const float level = known != kitLevels.end() ? known->second : kitLevel(*origin);
        // One draw picks both whether the level moves and where to, so a full
        // share draws exactly as a plain uniform level would.
        const double draw = random.uniform();
        // Dividing by the share stretches the draw back over 0 to 1. With a share of 0.5 and gains
        // from -12 to +6 dB, a draw of 0.25 gives -3 dB, and draws from 0.5 up leave 0 dB. A share
        // of 0 never reaches the division.
        const double gainDb =
            draw < settings.gainShare
                ? settings.minGainDb + (settings.maxGainDb - settings.minGainDb) * (draw / settings.gainShare)
                : 0.0;
        // Dividing by the level brings quiet and loud kits to a common strength before the drawn
        // gain applies.
        groove.stemGain[(std::size_t) stem] = (float) (std::pow(10.0, gainDb / 20.0) / level);
    }
    groove.peakLevel = 0.5f;
    auto rendered = renderGroove(groove);

    GeneratedExample example;
    std::array<bool, stemCount> sounding {};
    for (int stem = 0; stem < stemCount; ++stem)
    {
        auto& audio = rendered.stems[(std::size_t) stem];
        // Noted before colouring, so the flag tells whether any hit was rendered on the stem.
        // Silent stems get no kit name, colouring or room.
        sounding[(std::size_t) stem] = peakOf(audio) > 0.0f;
        if (sounding[(std::size_t) stem])
            example.kits[(std::size_t) stem] = origins[(std::size_t) stem]->name;
        // Drawn for every stem, so one stem's silence leaves the others' draws alone.
        const auto colouring = drawStemColouring(random, stem);
        if (sounding[(std::size_t) stem])
            colourStem(audio, colouring);
    }

    // Rooms: one for all stems, or one per stem; each stem its own send.
    if (random.chance(0.75))
    {
        const bool shared = random.chance(0.6);
        // Rooms are capped at the preroll length, so the reverberation of everything that could
        // still ring in the crop has been rendered.
        const auto maxRoomFrames = prerollFrames;
        std::optional<FftConvolution::Spectrum> sharedRoom;
        if (shared)
            sharedRoom = convolution.responseSpectrum(drawRoomResponse(random, maxRoomFrames));
        for (int stem = 0; stem < stemCount; ++stem)
        {
            const bool cymbal = stem == hh || stem == ride || stem == crash;
            // All draws for a stem come before the skip below, so a silent or dry stem uses up as
            // many as a wet one. Sends of -36 to -10 dB are factors of about 0.016 to 0.32;
            // cymbals reach 0.5.
            const double sendDb = random.uniform(-36.0, cymbal ? -6.0 : -10.0);
            const bool send = random.chance(0.85);
            std::optional<FftConvolution::Spectrum> ownRoom;
            if (!shared)
                ownRoom = convolution.responseSpectrum(drawRoomResponse(random, maxRoomFrames));
            auto& audio = rendered.stems[(std::size_t) stem];
            if (!send || !sounding[(std::size_t) stem])
                continue;
            const auto wet = convolution.convolve(audio, shared ? *sharedRoom : *ownRoom, 0, frames);
            addInto(audio, wet, (float) std::pow(10.0, sendDb / 20.0));
        }
    }

    // The mix bus: one gain envelope, from the mixture, on every stem.
    compressMixBus(rendered.stems, drawBusStages(random));

    // The crop, brought to a peak level; the mixture is the sum of the stems.
    float peak = 0.0f;
    for (int stem = 0; stem < stemCount; ++stem)
    {
        // Cropped only after the rooms and the compression, so both have already run through the
        // preroll.
        example.stems[(std::size_t) stem] = lastFrames(rendered.stems[(std::size_t) stem], settings.cropFrames);
        peak = std::max(peak, peakOf(example.stems[(std::size_t) stem]));
    }
    example.mixture.resize(settings.cropFrames);
    for (const auto& stem : example.stems)
        addInto(example.mixture, stem, 1.0f);
    // Both stems and mixture count towards the peak, because stems can partly cancel in the sum
    // and one of them may be louder than the mixture.
    peak = std::max(peak, peakOf(example.mixture));
    const auto target = (float) std::pow(10.0, random.uniform(-12.0, -0.5) / 20.0);
    // The target lies between about 0.25 and 0.94; a peak of 2.0 and a target of 0.5 scale by
    // 0.25. A silent crop keeps a scale of 1 rather than dividing by zero.
    const float scale = peak > 0.0f ? target / peak : 1.0f;
    example.mixture.resize(settings.cropFrames);
    for (auto& stem : example.stems)
    {
        for (std::size_t i = 0; i < stem.frames(); ++i)
        {
            stem.left[i] *= scale;
            stem.right[i] *= scale;
        }
        addInto(example.mixture, stem, 1.0f);
    }
    return example;
}
}
