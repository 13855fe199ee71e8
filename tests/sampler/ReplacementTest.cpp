/*
 * Checks how a hit in the stem becomes a played sample or a MIDI note. Stems are built from one
 * decaying noise burst, which is often the loaded sample too, so its peak marks where to look in
 * the output. play runs a whole stem through processReplacing and collects audio and notes. Other
 * tests go through inside() to set the hit level, the time since the last pick or the voice
 * positions, and then call single steps without any detection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "common/SamplerFixtures.h"
#include "common/TestSandbox.h"
#include "KestrovaVultPluginTestPeer.h"
#include "sampler/KestrovaVultPlugin.h"

using namespace sampler_fixtures;

namespace
{
constexpr int block_size = 512;
// 6000 frames, about 136 ms at 44100 Hz.
const std::vector<float> burst = decaying_noise(6000, 0.8f, 0.9985f, 77);

// Index of the largest magnitude from `from` up to, not including, `to`, cut at the vector's end.
// The first of equal peaks wins, and an empty range gives back `from`.
int peakIndex(const std::vector<float>& v, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < to && i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best]))
            best = i;
    return static_cast<int>(best);
}

struct MidiEvent
{
    int channel, note;
    float velocity;
    // Counted from the start of the stem, not of the block.
    long frame;
};

struct Played
{
    std::vector<float> left, right;
    std::vector<MidiEvent> midi;
};

// Plays a mono stem through the engine in blocks, both channels from separate buffers.
Played play(KestrovaVultPlugin& engine, const std::vector<float>& stem, int blockSize = block_size)
{
    Played run;
    run.left = stem;
    run.right = stem;
    long blockStart = 0;
    // The engine reports an offset within the current block. A note at offset 100 of the third
    // block of 512 is stored as frame 1024 + 100 = 1124, so runs with different block sizes can be
    // compared.
    engine.midiOutCallback = [&run, &blockStart](int channel, int note, float velocity, int offset) {
        run.midi.push_back({ channel, note, velocity, blockStart + offset });
    };
    for (size_t start = 0; start < stem.size(); start += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blockSize), stem.size() - start));
        // Must be set before processReplacing, because the callback reads it during that call.
        blockStart = static_cast<long>(start);
        float* channels[2] = { run.left.data() + start, run.right.data() + start };
        engine.processReplacing(channels, channels, n);
    }
    // The callback refers to locals of this function, so it must not stay in the engine after the
    // return.
    engine.midiOutCallback = nullptr;
    return run;
}

// Hits are added, so bursts that overlap sum up, and a burst that reaches past the end is cut. A
// negative gain turns the polarity round.
std::vector<float> stemWithHits(size_t frames, const std::vector<size_t>& at, float gain = 1.0f)
{
    std::vector<float> stem(frames, 0.0f);
    for (size_t start : at)
        for (size_t i = 0; i < burst.size() && start + i < frames; ++i)
            stem[start + i] += gain * burst[i];
    return stem;
}

// Format tag 3 with 32 bits is IEEE float, so the values are stored without rounding to integers.
// The rate only labels the file; the values are not resampled for it.
std::string burstWav(int rate, const std::vector<float>& values = burst)
{
    WavSpec w;
    w.rate = rate;
    w.bits = 32;
    w.format_tag = 3;
    w.values = values;
    return write_file(testing_sandbox::makeTempFolder("wav").string(), "hit.wav", make_wav(w));
}

// The rate is written straight into the engine, so the latency has to be derived again before use.
std::unique_ptr<KestrovaVultPlugin> engineAt(int rate)
{
    auto engine = std::make_unique<KestrovaVultPlugin>();
    engine->sample_rate = rate;
    engine->compute_total_latency();
    return engine;
}

class Placement : public ::testing::TestWithParam<int>
{
};

// The replacement's attack lands two frames after the stem's attack as the
// dry path delivers it, that is latency + 1 frames after the stem.
TEST_P(Placement, ReplacementLinesUpWithTheStemsAttack)
{
    const int rate = GetParam();
    auto engine = engineAt(rate);
    ASSERT_TRUE(engine->load_wav(burstWav(rate)));
    ASSERT_EQ(engine->sample_count, 1);
    const int L = engine->total_latency;
    const std::vector<size_t> hits { 20000, 60000, 100000 };
    const Played run = play(*engine, stemWithHits(140000, hits, 0.7f));
    const int burstPeak = peakIndex(burst, 0, burst.size());
    for (size_t hit : hits)
    {
        const auto expected = static_cast<int>(hit) + burstPeak + L + 1;
        // At 44100 Hz the hit at 20000 is searched from 23028 up to 29528. The next hit is 40000
        // frames away, so the window holds one replacement only.
        const int found = peakIndex(run.left, hit + static_cast<size_t>(L) - 500, hit + static_cast<size_t>(L) + 6000);
        EXPECT_NEAR(found, expected, 2) << "hit at " << hit;
        // Scaled to the hit's level.
        EXPECT_NEAR(std::fabs(run.left[static_cast<size_t>(found)]),
                    0.7f * std::fabs(burst[static_cast<size_t>(burstPeak)]), 0.02f);
        EXPECT_FLOAT_EQ(run.left[static_cast<size_t>(found)], run.right[static_cast<size_t>(found)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Placement, ::testing::Values(44100, 48000));

TEST(Replacement, SampleWithLeadingSilenceIsPlacedByItsAttack)
{
    std::vector<float> padded(800, 0.0f);
    padded.insert(padded.end(), burst.begin(), burst.end());
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100, padded)));
    // Slots count from 1, so a single loaded sample is in slot 1. The offset found must be the 800
    // frames of silence put in front.
    EXPECT_NEAR(engine->sample_align_offset[1], 800, 4);
    const int L = engine->total_latency;
    const Played run = play(*engine, stemWithHits(60000, { 20000 }, 0.5f));
    const int burstPeak = peakIndex(burst, 0, burst.size());
    const int found = peakIndex(run.left, 20000 + static_cast<size_t>(L) - 500, 20000 + static_cast<size_t>(L) + 6000);
    // The same place as without the silence; lining up the file's first frame instead would put
    // the peak 800 frames late.
    EXPECT_NEAR(found, 20000 + burstPeak + L + 1, 2);
}

TEST(Replacement, MidiNotePerHitAtTheDecisionFrame)
{
    auto engine = engineAt(44100);
    engine->midi_out_enabled = 1;
    engine->midi_note = 38;
    engine->midi_channel = 10;
    const std::vector<size_t> hits { 10000, 30000, 50000 };
    // Nothing loaded: hits still go out as notes.
    const Played run = play(*engine, stemWithHits(70000, hits, 2.0f), 333);
    // One note per hit. Blocks of 333 frames do not line up with the analysis, so the offsets
    // within the block are tested too.
    ASSERT_EQ(run.midi.size(), hits.size());
    for (size_t k = 0; k < hits.size(); ++k)
    {
        EXPECT_EQ(run.midi[k].channel, 10);
        EXPECT_EQ(run.midi[k].note, 38);
        // The peak of an over-full hit is limited to full scale.
        EXPECT_FLOAT_EQ(run.midi[k].velocity, 1.0f);
        // Decided 2N frames after the onset report, which follows the hit by
        // two to three analyses.
        EXPECT_GE(run.midi[k].frame, static_cast<long>(hits[k]) + 3 * 256);
        // With N = 256 the note falls 768 to 1536 frames after the hit, well before the replaced
        // audio, which comes a full latency later.
        EXPECT_LE(run.midi[k].frame, static_cast<long>(hits[k]) + 6 * 256);
    }
    // With nothing loaded and blend 1 the stem is silent.
    for (float v : run.left)
        ASSERT_EQ(v, 0.0f);
}

TEST(Replacement, MidiTimingDoesNotDependOnTheBlockSize)
{
    const auto stem = stemWithHits(50000, { 12345, 33333 }, 0.6f);
    std::vector<long> frames[2];
    // One size is below the 256-frame analysis step and one above it: several blocks per analysis
    // in the first run, several analyses per block in the second.
    const int sizes[2] = { 64, 1024 };
    for (int k = 0; k < 2; ++k)
    {
        auto engine = engineAt(48000);
        engine->midi_out_enabled = 1;
        for (const auto& e : play(*engine, stem, sizes[k]).midi)
            frames[k].push_back(e.frame);
    }
    ASSERT_EQ(frames[0].size(), 2u);
    EXPECT_EQ(frames[0], frames[1]);
}

TEST(Replacement, HitsBelowTheThresholdAreIgnored)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100)));
    engine->midi_out_enabled = 1;
    // The hits reach about 0.5 * 0.8 = 0.4, well below this.
    engine->trigger_threshold = 0.9f;
    const Played run = play(*engine, stemWithHits(50000, { 10000, 30000 }, 0.5f));
    EXPECT_TRUE(run.midi.empty());
    for (float v : run.left)
        ASSERT_EQ(v, 0.0f);
}

TEST(Replacement, NoMidiWhenSwitchedOff)
{
    auto engine = engineAt(44100);
    // play installs a callback, so an empty list shows that the engine's own switch, off by
    // default, holds the notes back.
    const Played run = play(*engine, stemWithHits(40000, { 10000 }, 0.5f));
    EXPECT_TRUE(run.midi.empty());
}

TEST(Replacement, BlendMixesReplacementAndDelayedStem)
{
    const auto stem = stemWithHits(60000, { 20000 }, 0.5f);
    auto full = engineAt(44100);
    auto none = engineAt(44100);
    auto half = engineAt(44100);
    const auto wav = burstWav(44100);
    ASSERT_TRUE(full->load_wav(wav));
    ASSERT_TRUE(none->load_wav(wav));
    ASSERT_TRUE(half->load_wav(wav));
    none->blend = 0.0f;
    half->blend = 0.5f;
    // One engine per run, because a run leaves its delayed stem, voices and detection state
    // behind.
    const Played a = play(*full, stem), b = play(*none, stem), c = play(*half, stem);
    for (size_t i = 0; i < stem.size(); i += 7)
        ASSERT_NEAR(c.left[i], 0.5f * a.left[i] + 0.5f * b.left[i], 1e-5f) << i;
}

TEST(Replacement, MonoInputBufferIsDetectedAndProcessed)
{
    auto engine = engineAt(44100);
    engine->midi_out_enabled = 1;
    int notes = 0;
    engine->midiOutCallback = [&notes](int, int, float, int) { ++notes; };
    auto stem = stemWithHits(30000, { 8000 }, 0.5f);
    for (size_t start = 0; start < stem.size(); start += block_size)
    {
        // Does not use play, which gives the channels separate buffers; here both pointers are the
        // same, and that is what sets mono_input.
        float* channels[2] = { stem.data() + start, stem.data() + start };
        engine->processReplacing(channels, channels,
                                 static_cast<int>(std::min<size_t>(block_size, stem.size() - start)));
    }
    EXPECT_EQ(inside(*engine).mono_input, 1);
    // One hit must give one note, not one for each channel.
    EXPECT_EQ(notes, 1);
}

TEST(Replacement, QuickRepeatsAlternateBanks)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100)));
    std::vector<float> silence(2 * block_size, 0.0f);
    // Lets time pass for the engine by processing silence, which moves samples_since_pick on. The
    // last block is shortened, so exactly the wanted number of frames goes by.
    auto wait = [&](int frames) {
        for (int done = 0; done < frames; done += block_size)
        {
            float* ch[2] = { silence.data(), silence.data() + block_size };
            engine->processReplacing(ch, ch, std::min(block_size, frames - done));
        }
    };
    // Set by hand because no detected hit has supplied a level here.
    inside(*engine).hit_level = 0.5f;
    inside(*engine).samples_since_pick = 1000000; // long after any earlier pick
    inside(*engine).calculate_play_sample(1);
    EXPECT_EQ(inside(*engine).last_bank, 1);
    wait(13230); // 300 ms
    inside(*engine).calculate_play_sample(1);
    // 300 ms after a bank 1 pick counts as a quick repeat and switches to bank 2; the next quick
    // one switches back.
    EXPECT_EQ(inside(*engine).last_bank, 2);
    wait(13230);
    inside(*engine).calculate_play_sample(1);
    EXPECT_EQ(inside(*engine).last_bank, 1);
    for (int k = 0; k < 3; ++k)
    {
        wait(17640); // 400 ms
        inside(*engine).calculate_play_sample(1);
        // After 400 ms the pick goes to bank 1 even though the last one was bank 1 as well, so
        // slow hits do not alternate. The limit lies between the two waiting times.
        EXPECT_EQ(inside(*engine).last_bank, 1);
    }
    // The single sample is in both banks.
    EXPECT_EQ(inside(*engine).chosen_slot, 1);
}

// Two samples with equal audio in one group, in slots 1 and 2, so only the slot number tells them
// apart. With banks 0 and 0 a bank 1 pick may take either; with 1 and 2 each bank has just its
// own.
std::string twoSamplePreset(int bank1, int bank2, int minor = 3)
{
    PresetSpec spec;
    spec.minor = minor;
    spec.group_levels = { 0.5f };
    SampleSpec s;
    s.values = std::vector<float>(burst.begin(), burst.begin() + 2000);
    s.bank = bank1;
    SampleSpec t = s;
    t.bank = bank2;
    spec.samples = { s, t };
    return write_file(testing_sandbox::makeTempFolder("vek").string(), "two.vek", make_vek(spec));
}

TEST(Replacement, GroupPicksAvoidRepeatingTheLastSample)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_preset(twoSamplePreset(0, 0)));
    inside(*engine).hit_level = 0.5f;
    int changes = 0;
    // No slot has this number, so the first pick counts as a change.
    int previous = -1;
    for (int k = 0; k < 200; ++k)
    {
        inside(*engine).samples_since_pick = 1000000; // always bank 1
        inside(*engine).calculate_play_sample(1);
        ASSERT_TRUE(inside(*engine).chosen_slot == 1 || inside(*engine).chosen_slot == 2);
        changes += inside(*engine).chosen_slot != previous ? 1 : 0;
        previous = inside(*engine).chosen_slot;
    }
    // At most 5 repeats in 200 picks. Choosing freely between two samples would repeat about half
    // the time.
    EXPECT_GE(changes, 195);
}

TEST(Replacement, BankOnlySamplesArePickedFromTheirBank)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_preset(twoSamplePreset(1, 2)));
    inside(*engine).hit_level = 0.5f;
    inside(*engine).samples_since_pick = 1000000;
    inside(*engine).calculate_play_sample(1);
    EXPECT_EQ(inside(*engine).last_bank, 1);
    EXPECT_EQ(inside(*engine).chosen_slot, 1);
    // Only 10 frames after the last pick, so this one counts as a quick repeat and moves to bank
    // 2.
    inside(*engine).samples_since_pick = 10;
    inside(*engine).calculate_play_sample(1);
    EXPECT_EQ(inside(*engine).last_bank, 2);
    EXPECT_EQ(inside(*engine).chosen_slot, 2);
}

TEST(Replacement, SeventeenthVoiceTakesOverTheMostFinishedOne)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100)));
    inside(*engine).hit_level = 0.5f;
    // Fills all the voices, so that the next start has to take one over.
    for (int v = 0; v < KestrovaVultPlugin::voice_count; ++v)
        inside(*engine).schedule_sample_trigger(1, 1.0f, 0);
    for (int v = 0; v < KestrovaVultPlugin::voice_count; ++v)
    {
        ASSERT_EQ(inside(*engine).voice_active[v], 1);
        inside(*engine).voice_position[v] = 100 * v;
    }
    // The voices stand at 0, 100, up to 1500; number 6 is now the furthest along. The choice must
    // follow the position, not the index or the order of starting.
    inside(*engine).voice_position[6] = 9000;
    inside(*engine).schedule_sample_trigger(1, 1.0f, 0);
    // Back at 0 means the voice was started again, while voice 15 goes on from where it was.
    EXPECT_EQ(inside(*engine).voice_position[6], 0);
    EXPECT_EQ(inside(*engine).voice_position[15], 1500);
}

TEST(Replacement, RoomSamplesPlayWithTheirLevelsAndTheDirectLevel)
{
    PresetSpec spec;
    spec.minor = 4;
    spec.group_levels = { 0.5f };
    spec.room_levels[0] = 0.25f;
    SampleSpec main;
    main.values = std::vector<float>(burst.begin(), burst.begin() + 3000);
    main.room_flags[0] = 1;
    // Refers to slot 2, which is the second entry of spec.samples because slots count from 1.
    main.room_slots[0] = 2;
    SampleSpec room = main;
    room.is_room = 1;
    // The copy took over the reference to a room; it is cleared so that the room sample has none
    // itself.
    room.room_flags[0] = 0;
    room.room_slots[0] = 0;
    room.level = 0.5f;
    spec.samples = { main, room };
    auto engine = engineAt(44100);
    ASSERT_TRUE(
        engine->load_preset(write_file(testing_sandbox::makeTempFolder("vek").string(), "room.vek", make_vek(spec))));
    EXPECT_EQ(engine->room_count, 1);
    EXPECT_FLOAT_EQ(engine->room_level[0].load(), 0.25f);
    // The direct level comes right after the rooms: with one room at index 0, it is index 1.
    EXPECT_EQ(engine->room_is_direct[1], 1);
    engine->room_level[1] = 0.8f; // the direct fader
    inside(*engine).hit_level = 0.4f;
    inside(*engine).samples_since_pick = 1000000;
    inside(*engine).calculate_play_sample(1);
    ASSERT_EQ(inside(*engine).chosen_slot, 1);
    // calculate_play_sample has to come first, since it chooses the slot whose voices are started
    // here.
    inside(*engine).setup_trigger();
    ASSERT_EQ(inside(*engine).voice_active[0], 1);
    ASSERT_EQ(inside(*engine).voice_active[1], 1);
    EXPECT_EQ(inside(*engine).voice_slot[1], 2);
    // Gain is hit level / sample level * fader. The main sample uses the direct fader, 0.8; the
    // room gives 0.4 / 0.5 * 0.25 = 0.2.
    EXPECT_NEAR(inside(*engine).voice_gain[0], 0.4f / engine->sample_level[1] * 0.8f, 1e-5f);
    EXPECT_NEAR(inside(*engine).voice_gain[1], 0.4f / 0.5f * 0.25f, 1e-3f);
    // A room at level 0 does not start.
    engine->stop_all_voices();
    engine->room_level[0] = 0.0f;
    // No new pick is needed: the chosen slot and hit level are still set.
    inside(*engine).setup_trigger();
    EXPECT_EQ(inside(*engine).voice_active[1], 0);
}

TEST(Replacement, FailedLoadKeepsThePreviousPresetPlaying)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100)));
    const auto folder = testing_sandbox::makeTempFolder("bad").string();
    Bytes bad = make_vek(PresetSpec {});
    bad[366] = 0xff; // negative count
    bad[367] = 0xff;
    EXPECT_FALSE(engine->load_preset(write_file(folder, "bad.vek", bad)));
    // Only the first four bytes of a WAV file. With the negative count above and the missing file
    // below, three kinds of failure are covered.
    EXPECT_FALSE(engine->load_wav(write_file(folder, "bad.wav", Bytes { 'R', 'I', 'F', 'F' })));
    EXPECT_FALSE(engine->load_aiff(folder + "/missing.aiff"));
    EXPECT_EQ(engine->sample_count, 1);
    // The data has to survive as well as the count, because the run below plays it.
    ASSERT_NE(engine->sample_data[1], nullptr);
    const Played run = play(*engine, stemWithHits(60000, { 20000 }, 0.5f));
    float peak = 0.0f;
    for (float v : run.left)
        peak = std::max(peak, std::fabs(v));
    // The replaced hit should peak near 0.5 * 0.8 = 0.4.
    EXPECT_GT(peak, 0.3f);
}

TEST(Replacement, ConvertedSampleKeepsItsRateWhenTheHostRateChanges)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(48000)));
    const int length = engine->sample_length[1];
    // sample_length counts two values per frame: 2 * 6000 * 44100 / 48000 = 11025.
    EXPECT_NEAR(length, 2 * 6000 * 44100 / 48000, 2);
    engine->sample_rate = 48000;
    engine->compute_total_latency();
    // The sample is not converted again for the new rate; only the latency follows it.
    EXPECT_EQ(engine->sample_length[1], length);
    EXPECT_EQ(engine->total_latency, 3840);
}

TEST(Replacement, LoadingWhileTheAudioThreadPlaysNeverStallsIt)
{
    auto engine = engineAt(44100);
    const auto wav = burstWav(44100);
    PresetSpec spec;
    spec.minor = 5;
    SampleSpec s;
    s.values = std::vector<float>(burst.begin(), burst.begin() + 4000);
    spec.samples = { s, s, s };
    const auto vek = write_file(testing_sandbox::makeTempFolder("vek").string(), "p.vek", make_vek(spec));
    std::atomic<bool> done { false };
    std::thread loader([&] {
        for (int k = 0; k < 20; ++k)
        {
            EXPECT_TRUE(engine->load_wav(wav));
            EXPECT_TRUE(engine->load_preset(vek));
        }
        // Set after the last load, so the playing loop overlaps the loads for as long as they run.
        done = true;
    });
    const auto stem = stemWithHits(44100, { 1000, 12000, 23000, 34000 }, 0.7f);
    long blocks = 0;
    while (!done)
    {
        Played run = play(*engine, stem);
        // Which sample sounds at a given moment depends on the threads' timing, so only finite
        // output can be asked for.
        for (size_t i = 0; i < run.left.size(); i += 3)
            ASSERT_TRUE(std::isfinite(run.left[i]));
        ++blocks;
    }
    // The loader uses locals by reference and must end before they do. The join also makes its
    // last load visible to the count below.
    loader.join();
    EXPECT_GT(blocks, 0);
    // Each round ends with the three-sample preset, so that is what stays loaded.
    EXPECT_EQ(engine->sample_count, 3);
}

TEST(Replacement, StartedHitsReportTheirLevelAsTriggerMarks)
{
    auto engine = engineAt(44100);
    std::vector<float> marks;
    // play replaces only the MIDI callback, so this one stays in place during the run.
    engine->triggerMarkCallback = [&marks](float level) { marks.push_back(level); };
    ASSERT_TRUE(engine->load_wav(burstWav(44100)));
    play(*engine, stemWithHits(30000, { 8000 }, 0.6f));
    ASSERT_EQ(marks.size(), 1u);
    // The hit's peak, 0.6 * 0.8 = 0.48, is reported and not the gain of the voice.
    EXPECT_NEAR(marks[0], 0.6f * 0.8f, 0.1f);
}
}

namespace
{
TEST(Replacement, CloseOnsetsGiveOneHit)
{
    auto engine = engineAt(44100);
    engine->midi_out_enabled = 1;
    // The second onset comes before the first one's decision (2N frames),
    // the third within 40 ms after the decision.
    const Played run = play(*engine, stemWithHits(60000, { 10000, 10400, 11900 }, 0.7f));
    // The onsets at 10000 and 10400 are 400 frames apart, less than 2N = 512. 40 ms are 1764
    // frames, so with a decision at 10768 or later the third one, at 11900, still falls before
    // 12532.
    EXPECT_EQ(run.midi.size(), 1u);
    // A hit well after the retrigger time counts again.
    const Played later = play(*engine, stemWithHits(60000, { 10000, 20000 }, 0.7f));
    EXPECT_EQ(later.midi.size(), 2u);
}
}

namespace
{
TEST(Replacement, InvertedStemPlaysTheSampleInverted)
{
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100)));
    const int L = engine->total_latency;
    const std::vector<size_t> hits { 10000, 40000, 70000, 100000 };
    // The stem is turned round but the loaded sample is not, so the signs agree only if the engine
    // inverts the sample.
    auto stem = stemWithHits(130000, hits, -0.6f);
    const Played run = play(*engine, stem);
    const int burstPeak = peakIndex(burst, 0, burst.size());
    const size_t last = hits.back();
    // Only the last of the four hits is checked; the test asks nothing about the polarity of the
    // earlier ones.
    const int found = peakIndex(run.left, last + static_cast<size_t>(L) - 500, last + static_cast<size_t>(L) + 6000);
    EXPECT_NEAR(found, static_cast<int>(last) + burstPeak + L + 1, 2);
    // Same sign as the stem at its peak.
    EXPECT_GT(run.left[static_cast<size_t>(found)] * stem[last + static_cast<size_t>(burstPeak)], 0.0f);
    EXPECT_EQ(inside(*engine).invert_next, 1);
}

TEST(Replacement, UnrelatedSampleFallsBackToTheAttackAndStopsCorrelating)
{
    // A low sine burst never correlates with a noise stem.
    std::vector<float> sine(4000);
    // About 14 Hz at 44100 Hz: the whole burst is little more than one cycle.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.8f * std::sin(0.002f * static_cast<float>(i)) * std::exp(-0.0005f * static_cast<float>(i));
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100, sine)));
    std::vector<size_t> hits;
    for (size_t k = 0; k < 8; ++k)
        hits.push_back(5000 + 15000 * k);
    play(*engine, stemWithHits(130000, hits, 0.7f));
    EXPECT_EQ(inside(*engine).correlation_disabled, 1);
    // Without a usable correlation the delay is the position of the sample's attack, as found when
    // looking for its transient.
    EXPECT_EQ(inside(*engine).align_delay, inside(*engine).transient_index);
}
}

namespace
{
TEST(Replacement, LoadFileDispatchesOnTheExtensionInAnyCase)
{
    const auto folder = testing_sandbox::makeTempFolder("ext").string();
    AiffSpec a;
    a.form = "AIFC";
    // sowt marks AIFC data with little-endian samples, whereas plain AIFF stores them big-endian.
    a.compression = "sowt";
    a.values = std::vector<float>(burst.begin(), burst.begin() + 3000);
    WavSpec w;
    w.values = a.values;
    PresetSpec p;
    p.minor = 3;
    SampleSpec s;
    s.values = a.values;
    // Two samples, so the expected count sets the preset apart from the single-sample files.
    p.samples = { s, s };
    struct Case
    {
        std::string name;
        Bytes bytes;
        int count;
    } cases[] = { { "hit.AIFF", make_aiff(a), 1 },
                  { "hit.Aif", make_aiff(a), 1 },
                  { "hit.WAV", make_wav(w), 1 },
                  { "kit.VeK", make_vek(p), 2 } };
    for (const auto& c : cases)
    {
        auto engine = engineAt(44100);
        ASSERT_TRUE(engine->load_file(write_file(folder, c.name, c.bytes))) << c.name;
        EXPECT_EQ(engine->sample_count, c.count) << c.name;
        // Playing shows that the audio was really decoded; a load that only reported success would
        // give silence here.
        const Played run = play(*engine, stemWithHits(40000, { 10000 }, 0.5f));
        float peak = 0.0f;
        for (float v : run.left)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.2f) << c.name;
    }
    auto engine = engineAt(44100);
    // The bytes are a valid WAV file, so the name alone causes the refusal.
    EXPECT_FALSE(engine->load_file(write_file(folder, "hit.mp3", make_wav(w))));
    // A WAV image under an AIFF name is not an AIFF file.
    EXPECT_FALSE(engine->load_file(write_file(folder, "wrong.aiff", make_wav(w))));
}
}

TEST(Replacement, SoundingVoicesAddUpAndStoppedOnesFallSilent)
{
    // Three voices at different places in the sample, the last one near its
    // end, so it runs out while the others sound: together they play what
    // each plays alone; once stopped, silence comes out as silence.
    const std::vector<float> silence(1024, 0.0f);
    auto engine = engineAt(44100);
    ASSERT_TRUE(engine->load_wav(burstWav(44100)));
    engine->blend = 1.0f;
    inside(*engine).hit_level = 0.5f;
    // In the units of sample_length, two per frame: 300 before the end leaves 150 frames, so this
    // voice runs out within the 1024 played.
    const std::vector<int> positions { 0, 700, engine->sample_length[1] - 300 };

    std::vector<float> alone(silence.size(), 0.0f);
    for (const int position : positions)
    {
        engine->stop_all_voices();
        inside(*engine).schedule_sample_trigger(1, 1.0f, 0);
        // After stop_all_voices the new start takes voice 0, so that is the one to move.
        inside(*engine).voice_position[0] = position;
        const auto one = play(*engine, silence);
        for (size_t i = 0; i < alone.size(); ++i)
            alone[i] += one.left[i];
    }
    engine->stop_all_voices();
    // All three start at the beginning of the sample, in voices 0 to 2, and are moved to their
    // places before any audio runs.
    for (size_t k = 0; k < positions.size(); ++k)
        inside(*engine).schedule_sample_trigger(1, 1.0f, 0);
    for (size_t k = 0; k < positions.size(); ++k)
        inside(*engine).voice_position[k] = positions[k];
    const auto together = play(*engine, silence);
    float loudest = 0.0f;
    for (size_t i = 0; i < alone.size(); ++i)
    {
        ASSERT_NEAR(together.left[i], alone[i], 1e-5f) << i;
        loudest = std::max(loudest, std::fabs(together.left[i]));
    }
    // Keeps the comparison above from passing on silence alone.
    EXPECT_GT(loudest, 0.01f);
    EXPECT_EQ(inside(*engine).voice_active[2], 0) << "the voice at its sample's end stopped";
    EXPECT_EQ(inside(*engine).voice_active[1], 1);

    engine->stop_all_voices();
    const auto stopped = play(*engine, silence);
    // Compared exactly: a stopped voice must not leave even a small remainder, and the input is
    // silent too.
    EXPECT_EQ(stopped.left, silence);
    EXPECT_EQ(stopped.right, silence);
}
