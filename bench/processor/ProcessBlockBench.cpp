/*
 * Times the audio processor block by block on generated material, inside a scratch home folder.
 * main redirects the environment first, because the processor is built only when the benchmark
 * function first runs. That function holds one static Session, which writes the stems and the
 * preset to disk, prepares the processor, loads the files and sets the parameters. The timed loop
 * then moves a fake play head through the stems and calls processBlock.
 */
#include <benchmark/benchmark.h>

#include "common/FakePlayHead.h"
#include "common/SamplerFixtures.h"
#include "common/TempFolder.h"
#include "processor/PexoraAudioProcessor.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

// processBlock with all seven stems loaded and every stage on: gate, shaper,
// and replacement with a preset on kick and snare; 512-frame stereo blocks at
// 44.1 kHz. The budget of one block is 512 / 44100 s = 11.61 ms.

namespace
{
constexpr int block = 512;
constexpr double rate = 44100.0;
// The order matters: a stem's index here is also the suffix of its parameter ids and its index in
// stemProcessors.
const char* const stemNames[] = { "kick", "snare", "hh", "toms", "ride", "crash", "other" };

// Ten seconds of hits every 250 ms (offset per stem) with decaying noise.
void writeStem(const juce::File& file, int index)
{
    const int length = (int) rate * 10;
    juce::AudioBuffer<float> buffer(2, length);
    buffer.clear();
    const auto hit = sampler_fixtures::decaying_noise(8000, 0.8f, 0.999f, (unsigned) index + 7);
    // A hit lasts 8000 frames and the next starts 11025 later, so hits of one stem never overlap.
    // Stem 6 starts at frame 9000, and the bound drops a hit that would run past the buffer.
    for (int start = index * 1500; start + 8000 < length; start += 11025)
        for (int k = 0; k < 8000; ++k)
        {
            buffer.setSample(0, start + k, hit[(size_t) k]);
            buffer.setSample(1, start + k, 0.9f * hit[(size_t) k]);
        }
    juce::WavAudioFormat wav;
    // The writer owns the stream; its destruction on return completes the file, which has to
    // happen before loadStems reads it.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(buffer, 0, length);
}

void setParameter(PexoraAudioProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameterTree.getParameter(id);
    // `value` is in the parameter's own units, such as -40 for a threshold, while the host call
    // takes the normalised 0 to 1 range.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Set up once: the benchmark function runs several times while the library
// picks its iteration count, and reading files must not blur a profile.
struct Session
{
    // Declared first so that JUCE is initialised before the processor is built and shut down after
    // it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    PexoraAudioProcessor processor;
    FakePlayHead head;
    std::string folder = makeUniqueTempFolder("processor-bench").string();

    Session()
    {
        const juce::File stems(folder);
        for (int i = 0; i < 7; ++i)
            writeStem(stems.getChildFile(juce::String(stemNames[i]) + ".wav"), i);
        const auto preset = sampler_fixtures::write_noise_preset(folder, "bench.vek", 22050, 0.9996f);

        head.playing = true;
        processor.setPlayHead(&head);
        // prepareToPlay does not itself set what getSampleRate and getBlockSize report, so the
        // base class is told first.
        processor.setRateAndBufferSizeDetails(rate, block);
        processor.prepareToPlay(rate, block);
        juce::StringArray names;
        for (auto* n : stemNames)
            names.add(n);
        processor.loadStems(stems, names);
        processor.stemsLoaded.store(true);
        for (int i = 0; i < 7; ++i)
        {
            const auto s = juce::String(i);
            setParameter(processor, "gateEnable" + s, 1.0f);
            setParameter(processor, "gateThreshold" + s, -40.0f);
            setParameter(processor, "gateAttack" + s, 1.0f);
            setParameter(processor, "gateRelease" + s, 200.0f);
            setParameter(processor, "dynamicsEnable" + s, 1.0f);
            setParameter(processor, "dynamicsAttack" + s, 0.8f);
            setParameter(processor, "dynamicsSustain" + s, 0.3f);
        }
        for (int i = 0; i < 2; ++i)
        {
            setParameter(processor, "kestrovaEnable" + juce::String(i), 1.0f);
            setParameter(processor, "kestrovaBlend" + juce::String(i), 0.7f);
            setParameter(processor, "kestrovaMidiOutEnable" + juce::String(i), 1.0f);
            processor.stemProcessors[i]->loadKestrovaFile(juce::File(preset));
        }
    }

    ~Session() { juce::File(folder).deleteRecursively(); }
};

void BM_ProcessBlockAllStagesOn(benchmark::State& state)
{
    static Session session;
    auto& processor = session.processor;
    auto& head = session.head;
    juce::AudioBuffer<float> buffer(16, block);
    juce::MidiBuffer midi;
    // Reserved ahead, and clear keeps the storage, so that adding events in the timed loop need
    // not allocate.
    midi.ensureSize(8192);
    const juce::int64 latency = processor.getLatencySamples();
    const juce::int64 window = processor.longestStemLength.load();
    juce::int64 pos = 0;
    for (auto _ : state)
    {
        // The reported position runs ahead by the latency, but the wrap below tests `pos` without
        // it.
        head.samplePosition = pos + latency;
        buffer.clear();
        midi.clear();
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        pos += block;
        // Starts over before a block would reach the end of the longest stem, so that the loop
        // does not go on to time silence. With a window of 441000 frames, one pass is 861 blocks.
        if (pos + block >= window)
            pos = 0;
    }
    const double budgetSeconds = block / rate;
    // The inverted rate is time per iteration divided by the budget: a block that takes 1.161 ms
    // gives 0.1, and values above 1 miss real time.
    state.counters["budget_fraction"] =
        benchmark::Counter(budgetSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessBlockAllStagesOn)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
}

int main(int argc, char** argv)
{
    // Never the real home: settings, folders and logs go to a scratch folder.
    const auto home = makeUniqueTempFolder("processor-bench-home").string();
    setenv("HOME", home.c_str(), 1);
    // Inherited values of these would still point outside the scratch home, so each is overwritten
    // with a path of its own name under it.
    for (const char* name : { "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR" })
        setenv(name, (home + "/" + name).c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::File(home).deleteRecursively();
    return 0;
}
