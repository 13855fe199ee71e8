/*
 * Turns the drum programs of a soundfont into kits by playing percussion keys on a FluidSynth
 * synthesizer and recording the result. loadSoundFontKits lists the programs, asks
 * percussionKeysOf for the keys of each, and renders each key at three velocities through
 * renderKey and trimTail. Layers that are too quiet are dropped, and soundsAlike drops a finished
 * kit that matches one already kept. A single synthesizer serves the whole soundfont and carries
 * its voice state from note to note, so renderKey has to silence each key before the next. The
 * order of the key table carries through to the order of instruments within each stem.
 */
#include "corpus/SoundFontKit.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace drumcorpus
{
// The table is built on the first call and lives as long as the program, so callers may hold on to
// the reference. Only the order within one stem matters to a kit, since instruments are sorted
// into stems later. Notes 71 and 72 have no entry.
const std::vector<PercussionKey>& generalMidiPercussion()
{
    static const std::vector<PercussionKey> keys {
        { 36, "Bass Drum 1", kick },     { 35, "Acoustic Bass Drum", kick },
        { 38, "Acoustic Snare", snare }, { 40, "Electric Snare", snare },
        { 37, "Side Stick", snare },     { 42, "Closed Hi-Hat", hh },
        { 44, "Pedal Hi-Hat", hh },      { 46, "Open Hi-Hat", hh },
        { 50, "High Tom", toms },        { 48, "Hi-Mid Tom", toms },
        { 47, "Low-Mid Tom", toms },     { 45, "Low Tom", toms },
        { 43, "High Floor Tom", toms },  { 41, "Low Floor Tom", toms },
        { 51, "Ride Cymbal 1", ride },   { 59, "Ride Cymbal 2", ride },
        { 53, "Ride Bell", ride },       { 49, "Crash Cymbal 1", crash },
        { 57, "Crash Cymbal 2", crash }, { 55, "Splash Cymbal", crash },
        { 52, "Chinese Cymbal", crash }, { 39, "Hand Clap", other },
        { 54, "Tambourine", other },     { 56, "Cowbell", other },
        { 58, "Vibraslap", other },      { 60, "Hi Bongo", other },
        { 61, "Low Bongo", other },      { 62, "Mute Hi Conga", other },
        { 63, "Open Hi Conga", other },  { 64, "Low Conga", other },
        { 65, "High Timbale", other },   { 66, "Low Timbale", other },
        { 67, "High Agogo", other },     { 68, "Low Agogo", other },
        { 69, "Cabasa", other },         { 70, "Maracas", other },
        { 73, "Short Guiro", other },    { 74, "Long Guiro", other },
        { 75, "Claves", other },         { 76, "Hi Wood Block", other },
        { 77, "Low Wood Block", other }, { 78, "Mute Cuica", other },
        { 79, "Open Cuica", other },     { 80, "Mute Triangle", other },
        { 81, "Open Triangle", other },
    };
    return keys;
}

std::vector<PercussionKey> percussionKeysOf(const std::string& soundFontStem, int bank, int program)
{
    const auto& gm = generalMidiPercussion();
    if (bank == 128 && program == 40)
    {
        // A copy, because the GM table is shared by all callers. The entry is replaced where it
        // stands, behind 38, 40 and 37, so the brush slap becomes the last snare of the kit.
        auto keys = gm;
        for (auto& key : keys)
            if (key.note == 39)
                key = { 39, "Brush Slap", snare };
        return keys;
    }
    if (soundFontStem != "Black_Pearl_4_LV2" && soundFontStem != "Red_Zeppelin_4_LV2")
        return gm;
    // The composer plays a stem's last hi-hat as the open one and its first
    // ride as the pattern: the swish goes before the open hat, chokes last.
    std::vector<PercussionKey> keys;
    for (const auto& key : gm)
    {
        // These five notes carry other sounds in the two kits. Their GM entries are dropped here
        // and the notes come back below under new names, so no note is listed twice and the toms
        // left are 47, 45, 43 and 41.
        if (key.note == 48 || key.note == 50 || key.note == 52 || key.note == 58 || key.note == 60)
            continue;
        // Pushed just ahead of note 46, which gives the hi-hat order 42, 44, 48, 46.
        if (key.note == 46)
            keys.push_back({ 48, "Hat Swish", hh });
        keys.push_back(key);
        // Note 53 is the last ride in the GM table, so the rides end up as 51, 59, 53, 60, 52.
        if (key.note == 53)
        {
            keys.push_back({ 60, "Paiste Ride", ride });
            keys.push_back({ 52, "Ride Choke", ride });
        }
        // Note 55 is the last crash left once 52 is skipped, so the crashes end up as 49, 57, 55,
        // 50, 58.
        if (key.note == 55)
        {
            keys.push_back({ 50, "Crash Choke", crash });
            keys.push_back({ 58, "Crash 2 Choke", crash });
        }
    }
    return keys;
}

namespace
{
// Velocity bands of the rendered layers: a hit's velocity picks its band's
// layer, which is rendered at the band's middle velocity.
constexpr int velocityLayers = 3;
// Linear peak, 100 dB below full scale: a rendered layer under it counts as silent.
constexpr double silentPeak = 1e-5;
// Measured from the sound's own peak, not from full scale, so quiet layers keep as much of their
// tail as loud ones.
constexpr double tailDecibels = -60.0;

// One deleter for both handle types: the pointer type picks the overload.
struct FluidDeleter
{
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};

// Drops FluidSynth's warnings, notes and debug output for the whole process; its error messages
// still come through.
void quietLog()
{
    // The initializer of a static local runs once, even when several threads load soundfonts at
    // the same time.
    static const bool once = [] {
        for (int level : { FLUID_WARN, FLUID_INFO, FLUID_DBG })
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void) once;
}

// Cuts the ringing-out below tailDecibels of the peak and at most maxFrames,
// with a short fade.
void trimTail(StereoAudio& audio, std::size_t maxFrames)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < audio.frames(); ++i)
        peak = std::max({ peak, std::abs(audio.left[i]), std::abs(audio.right[i]) });
    // -60 dB is a factor of 0.001, so a sound that peaks at 0.5 is cut once both channels stay at
    // or below 0.0005.
    const float floor = peak * (float) std::pow(10.0, tailDecibels / 20.0);
    // Searching from the back keeps quiet gaps inside the sound. For silent audio nothing exceeds
    // the floor and end stays 0, which leaves at most one fade length of silence.
    std::size_t end = 0;
    for (std::size_t i = audio.frames(); i > 0; --i)
        if (std::abs(audio.left[i - 1]) > floor || std::abs(audio.right[i - 1]) > floor)
        {
            end = i;
            break;
        }
    // 10 ms. It is added behind the last loud frame so that the fade falls on the quiet tail; only
    // where the audio or maxFrames ends sooner does it reach into the louder part.
    const std::size_t fade = corpusSampleRate / 100;
    end = std::min(std::min(end + fade, audio.frames()), maxFrames);
    audio.left.resize(end);
    audio.right.resize(end);
    // Keeps end - 1 - i from running below zero on very short audio; with end at 0 the loop does
    // not run and nothing is divided by zero.
    const std::size_t fadeFrames = std::min(fade, end);
    for (std::size_t i = 0; i < fadeFrames; ++i)
    {
        // Counts back from the end: the last frame gets gain 0, and the gain climbs towards 1
        // further in.
        const float g = (float) i / (float) fadeFrames;
        audio.left[end - 1 - i] *= g;
        audio.right[end - 1 - i] *= g;
    }
}

// The synthesizer starts a note at its next 64-frame block: every call
// renders whole blocks, so each key starts at the first frame.
constexpr std::size_t synthBlock = 64;

StereoAudio renderKey(fluid_synth_t* synth, int channel, int note, int velocity, std::size_t frames)
{
    StereoAudio audio;
    // Rounds up to whole blocks: 100 frames become 128, while 64 stay 64. The surplus is cut off
    // again before returning.
    audio.resize((frames + synthBlock - 1) / synthBlock * synthBlock);
    fluid_synth_noteon(synth, channel, note, velocity);
    fluid_synth_write_float(synth, (int) audio.frames(), audio.left.data(), 0, 1, audio.right.data(), 0, 1);
    // The note is held for the full length. A release alone could ring on, so all sounds on the
    // channel are cut as well.
    fluid_synth_noteoff(synth, channel, note);
    fluid_synth_all_sounds_off(synth, channel);
    // Let the voices end before the next key.
    std::vector<float> scratch(synthBlock * 16);
    // The scratch buffer holds both channels one after the other: 1024 floats are 512 frames, or 8
    // blocks, for each side.
    const int half = (int) scratch.size() / 2;
    fluid_synth_write_float(synth, half, scratch.data(), 0, 1, scratch.data() + half, 0, 1);
    audio.left.resize(frames);
    audio.right.resize(frames);
    return audio;
}

// Same keys, same layers, samples equal to within -80 dB of full scale (the
// synthesizer's voice state leaves the last bits apart between programs).
bool soundsAlike(const LoadedKit& a, const LoadedKit& b)
{
    constexpr float tolerance = 1e-4f;
    // Kit names are not compared, as they differ between programs even when the sound is the same.
    for (std::size_t stem = 0; stem < a.stems.size(); ++stem)
    {
        const auto& x = a.stems[stem];
        const auto& y = b.stems[stem];
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            if (x[i].name != y[i].name || x[i].layers.size() != y[i].layers.size())
                return false;
            for (std::size_t l = 0; l < x[i].layers.size(); ++l)
            {
                const auto& p = x[i].layers[l].audio;
                const auto& q = y[i].layers[l].audio;
                const std::size_t frames = std::min(p.frames(), q.frames());
                // trimTail may cut two nearly equal tails at slightly different frames, so lengths
                // may differ by up to 10 ms. Only the frames both have are compared.
                if (std::max(p.frames(), q.frames()) - frames > corpusSampleRate / 100)
                    return false;
                for (std::size_t f = 0; f < frames; ++f)
                    if (std::abs(p.left[f] - q.left[f]) > tolerance || std::abs(p.right[f] - q.right[f]) > tolerance)
                        return false;
            }
        }
    }
    return true;
}
}

// Kits come back in the soundfont's program order. The result is empty when no program makes a
// usable sound.
std::vector<LoadedKit> loadSoundFontKits(const std::filesystem::path& soundFont)
{
    quietLog();
    // Declared before the synthesizer and so destroyed after it, which FluidSynth requires. The
    // values have to be set before new_fluid_synth reads them.
    std::unique_ptr<fluid_settings_t, FluidDeleter> settings(new_fluid_settings());
    fluid_settings_setnum(settings.get(), "synth.sample-rate", (double) corpusSampleRate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    fluid_settings_setnum(settings.get(), "synth.gain", 0.5);
    std::unique_ptr<fluid_synth_t, FluidDeleter> synth(new_fluid_synth(settings.get()));
    if (!synth)
        throw std::runtime_error("cannot start a soundfont synthesizer");
    const int id = fluid_synth_sfload(synth.get(), soundFont.c_str(), 0);
    if (id == FLUID_FAILED)
        throw std::runtime_error("cannot load soundfont " + soundFont.string());
    // The soundfont belongs to the synthesizer and is freed with it, so this pointer must not be
    // deleted here.
    auto* sfont = fluid_synth_get_sfont_by_id(synth.get(), id);

    struct Program
    {
        int bank;
        int number;
        std::string name;
    };
    std::vector<Program> all;
    fluid_sfont_iteration_start(sfont);
    while (auto* preset = fluid_sfont_iteration_next(sfont))
        all.push_back(
            { fluid_preset_get_banknum(preset), fluid_preset_get_num(preset), fluid_preset_get_name(preset) });
    // Bank 128 is where FluidSynth puts percussion presets.
    std::vector<Program> drums;
    for (const auto& program : all)
        if (program.bank == 128)
            drums.push_back(program);
    if (drums.empty())
        drums = all;

    // The GM drum channel: a drum program needs no further set-up there.
    constexpr int channel = 9;
    const std::string source = soundFont.stem().string();
    std::vector<LoadedKit> kits;
    for (const auto& program : drums)
    {
        // A program that cannot be selected is skipped; otherwise its keys would be played with
        // whatever the channel had before.
        if (fluid_synth_program_select(synth.get(), channel, id, program.bank, program.number) != FLUID_OK)
            continue;
        const auto keys = percussionKeysOf(source, program.bank, program.number);
        // The very first note of a synthesizer starts a little apart: play one unheard.
        renderKey(synth.get(), channel, keys.front().note, 64, synthBlock * 16);
        LoadedKit kit;
        kit.name = source + "/" + program.name;
        for (const auto& key : keys)
        {
            LoadedInstrument instrument;
            instrument.kitName = kit.name;
            instrument.name = key.name;
            instrument.stem = key.stem;
            // The length limit depends on the stem and is used twice: as the rendering length and
            // as the cap in trimTail.
            const auto maxFrames = (std::size_t)(maxSampleSeconds(key.stem) * corpusSampleRate);
            for (int v = 0; v < velocityLayers; ++v)
            {
                // The three middles are 1/6, 1/2 and 5/6, played as MIDI velocities 21, 64 and
                // 106. Their gains below are 6, 2 and 1.2, which cancel a hit velocity equal to
                // the middle.
                const double middle = (v + 0.5) / velocityLayers;
                LoadedLayer layer;
                layer.audio = renderKey(synth.get(), channel, key.note, (int) std::lround(127.0 * middle), maxFrames);
                trimTail(layer.audio, maxFrames);
                float peak = 0.0f;
                for (std::size_t i = 0; i < layer.audio.frames(); ++i)
                    peak = std::max({ peak, std::abs(layer.audio.left[i]), std::abs(layer.audio.right[i]) });
                // Only this layer is dropped, so an instrument can end up with fewer than three
                // layers and a gap in its velocity range.
                if (peak < silentPeak)
                    continue;
                // The bands meet without gaps: 0 to 1/3, 1/3 to 2/3, 2/3 to 1.
                layer.minVelocity = (float) v / velocityLayers;
                layer.maxVelocity = (float) (v + 1) / velocityLayers;
                // The layer already sounds at its velocity: a hit at the band's
                // middle plays it as rendered.
                layer.gain = (float) (1.0 / middle);
                instrument.layers.push_back(std::move(layer));
            }
            // Judged once all layers are in. Appending in key order keeps the table's order within
            // the stem.
            if (soundsLikeItsStem(instrument))
                kit.stems[(std::size_t) key.stem].push_back(std::move(instrument));
        }
        // Kits without instruments are ruled out first, which also spares them the comparison. Of
        // several programs that sound alike, the first one met is kept and gives the kit its name.
        const bool sounds = kit.hasAnyInstrument();
        if (sounds && std::none_of(kits.begin(), kits.end(), [&](const LoadedKit& k) { return soundsAlike(k, kit); }))
            kits.push_back(std::move(kit));
    }
    return kits;
}
}
