/*
 * Times a drum replacement engine on blocks of 512 frames, fed from a synthetic stem of regular
 * noise hits. The preset and the stem are built once and shared by every run of the benchmark
 * function, while each run loads the preset into an engine of its own. The MIDI output callback
 * counts the notes, which shows how densely the engine was triggered during the timing.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "common/SamplerFixtures.h"
#include "common/TempFolder.h"
#include "sampler/KestrovaVultPlugin.h"

using namespace sampler_fixtures;

namespace
{
constexpr int block = 512;
constexpr int rate = 44100;

// A preset of 16 stereo samples in four velocity groups, each with a room companion.
std::string writePreset()
{
    PresetSpec spec;
    spec.minor = 5;
    spec.group_levels = { 0.2f, 0.4f, 0.6f, 0.8f };
    spec.room_levels[0] = 0.5f;
    for (int i = 0; i < 16; ++i)
    {
        SampleSpec s;
        s.stereo = true;
        s.bits = 24;
        s.group = 1 + i % 4;
        s.bank = static_cast<int>(i / 4) % 3;
        s.room_flags[0] = 1;
        // Companions are appended after the 16 main samples in the same order, so sample 0 names
        // slot 17 and sample 15 names slot 32. Changing the number of main samples means changing
        // this offset.
        s.room_slots[0] = 17 + i;
        const auto mono = decaying_noise(22050, 0.9f, 0.9997f, static_cast<unsigned>(i + 1));
        for (float v : mono)
        {
            s.values.push_back(v);
            s.values.push_back(0.9f * v);
        }
        spec.samples.push_back(s);
    }
    for (int i = 0; i < 16; ++i)
    {
        SampleSpec room = spec.samples[static_cast<size_t>(i)];
        room.is_room = 1;
        room.room_flags[0] = 0;
        room.room_slots[0] = 0;
        spec.samples.push_back(room);
    }
    return write_file(makeUniqueTempFolder("sampler-bench").string(), "bench.vek", make_vek(spec));
}

// Dense hits: one every 90 ms at varying levels, ten seconds long.
std::vector<float> denseStem()
{
    std::vector<float> stem(static_cast<size_t>(rate) * 10, 0.0f);
    // 3969 frames between starts, longer than the 3000 frames of a hit, so hits never overlap.
    const int spacing = rate * 90 / 1000;
    for (int start = 0, k = 0; start < static_cast<int>(stem.size()); start += spacing, ++k)
    {
        const auto hit =
            decaying_noise(3000, 0.3f + 0.15f * static_cast<float>(k % 5), 0.998f, static_cast<unsigned>(k));
        for (size_t i = 0; i < hit.size() && static_cast<size_t>(start) + i < stem.size(); ++i)
            stem[static_cast<size_t>(start) + i] += hit[i];
    }
    return stem;
}

void ReplacementBlock(benchmark::State& state)
{
    static const std::string preset = writePreset();
    static const std::vector<float> stem = denseStem();
    auto engine = std::make_unique<KestrovaVultPlugin>();
    if (!engine->load_preset(preset))
    {
        state.SkipWithError("preset did not load");
        return;
    }
    engine->midi_out_enabled = 1;
    long notes = 0;
    engine->midiOutCallback = [&notes](int, int, float, int) { ++notes; };
    std::vector<float> left(block), right(block);
    size_t position = 0;
    for (auto _ : state)
    {
        // Processing is in place and overwrites both buffers, so each block is copied in afresh,
        // outside the timing.
        state.PauseTiming();
        // Only whole blocks are used: after 861 of them, 168 frames of the 441000 remain and the
        // stem starts over.
        if (position + block > stem.size())
            position = 0;
        std::copy(stem.begin() + static_cast<long>(position), stem.begin() + static_cast<long>(position + block),
                  left.begin());
        std::copy(left.begin(), left.end(), right.begin());
        position += block;
        state.ResumeTiming();
        float* channels[2] = { left.data(), right.data() };
        engine->processReplacing(channels, channels, block);
        benchmark::DoNotOptimize(left.data());
    }
    // Hits per second of processed audio.
    state.counters["hits_per_audio_s"] =
        static_cast<double>(notes) * rate / (static_cast<double>(state.iterations()) * block);
    // Items are frames, so 4,410,000 items per second means 100 times real time.
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(ReplacementBlock)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
}

BENCHMARK_MAIN();
