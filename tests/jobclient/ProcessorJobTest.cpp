#include <gtest/gtest.h>

#include "DrumGroove.h"
#include "common/FakeEngine.h"
#include "common/FakePlayHead.h"
#include "JobHarness.h"
#include "common/TestSandbox.h"
#include "jobclient/JobClient.h"
#include "jobclient/ProcessorJobTarget.h"
#include "processor/PexoraAudioProcessor.h"

#include <cstdlib>

namespace
{
// Separates a rendered groove with the engine host in `engineFolder`, loads
// the stems into a real processor and plays them; returns the RMS of each
// stem bus over the first two seconds.
std::vector<float> separateAndPlay(const juce::File& engineFolder, int timeoutMs, double seconds,
                                   const JobTimings& timings)
{
    PexoraAudioProcessor processor;
    processor.create_audio_folder();
    constexpr int blockSize = 512;
    processor.prepareToPlay(44100.0, blockSize);

    const juce::File root(testing_sandbox::makeTempFolder("groove").string());
    const auto groove = root.getChildFile("groove.wav");
    auto audio = renderDrumGroove(44100.0);
    audio.setSize(2, juce::jmin(audio.getNumSamples(), (int) (seconds * 44100.0)), true);
    EXPECT_TRUE(writeWavFile(groove, audio, 44100.0));

    ProcessorJobTarget target({ processor, processor.projectFolders(), processor.stemPlayer(),
                                processor.inputRecorder(), processor.hostState() });
    RecordingView view;
    {
        JobClient client(target, view, timings);
        client.setEngineHostFile(engineFolder.getChildFile("enginehost"));
        client.loadAudioFile(groove, false);
        const bool ended = view.pumpUntil([&] { return !client.isProcessing(); }, timeoutMs);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(view.alerts.isEmpty()) << view.alerts.joinIntoString("\n");
    }

    EXPECT_TRUE(processor.stemsLoaded.load());
    EXPECT_TRUE(processor.audioProcessed.load());
    EXPECT_EQ(processor.lastProcessedMode, "Drum Track");
    EXPECT_EQ(processor.inputAudioFile, groove);
    EXPECT_EQ(processor.stemBuffers.size(), 7);
    for (auto* stem : processor.stemBuffers)
        EXPECT_GT(stem->getNumSamples(), 0);

    FakePlayHead head;
    head.playing = true;
    processor.setPlayHead(&head);
    const int channels = juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> energy(7, 0.0);
    for (; head.samplePosition < 2 * 44100; head.samplePosition += blockSize)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock(buffer, midi);
        for (int stem = 0; stem < 7; ++stem)
            for (int c = 0; c < 2; ++c)
            {
                const int channel = 2 + stem * 2 + c;
                if (channel < channels)
                {
                    const float rms = buffer.getRMSLevel(channel, 0, blockSize);
                    energy[(size_t) stem] += rms * rms;
                }
            }
    }
    processor.setPlayHead(nullptr);

    std::vector<float> levels;
    for (double e : energy)
        levels.push_back((float) std::sqrt(e));
    return levels;
}

TEST(ProcessorJob, ScriptedEngineStemsPlayOnTheStemBuses)
{
    const juce::File engineFolder(testing_sandbox::makeTempFolder("fake-engine").string());
    writeFakeEngine(engineFolder);
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);

    // The scripted engine listens at once: connect without the product's waits.
    JobTimings timings;
    timings.settleAfterSpawn = 100;
    timings.connectRetry = 200;
    const auto levels = separateAndPlay(engineFolder, 30000, 10.0, timings);
    for (size_t stem = 0; stem < levels.size(); ++stem)
        EXPECT_GT(levels[stem], 0.01f) << "stem bus " << stem + 1;
}

// The build's engine folder, linked into a folder of the test's own, with
// untrained weights when no trained ones ship yet.
juce::File makeEngineFolder()
{
    const juce::File built(ENGINE_BUILD_DIR);
    const juce::File folder(testing_sandbox::makeTempFolder("engine").string());
    for (const auto& entry : juce::RangedDirectoryIterator(built, false, "*", juce::File::findFiles))
        entry.getFile().createSymbolicLink(folder.getChildFile(entry.getFile().getFileName()), true);

    const auto resources = folder.getChildFile("resources");
    resources.createDirectory();
    for (const auto& entry :
         juce::RangedDirectoryIterator(built.getChildFile("resources"), false, "*", juce::File::findFiles))
        entry.getFile().copyFileTo(resources.getChildFile(entry.getFile().getFileName())); // the engine takes no links

    const auto checkpoint = resources.getChildFile("pexora3.ckpt");
    if (!checkpoint.existsAsFile())
    {
        const auto command = juce::String(WRITE_UNTRAINED_CHECKPOINT).quoted('\'') + " "
                             + resources.getChildFile("pexora.yaml").getFullPathName().quoted('\'') + " "
                             + checkpoint.getFullPathName().quoted('\'');
        EXPECT_EQ(std::system(command.toRawUTF8()), 0) << command;
    }
    return folder;
}

TEST(ProcessorJob, RealEngineSeparatesARenderedGrooveIntoPlayableStems)
{
    const auto engineFolder = makeEngineFolder();
    ::setenv("PEXORA_ENGINE_DIR", engineFolder.getFullPathName().toRawUTF8(), 1);

    // The groove's first bar: the untrained default network is slow on a CPU.
    // The product's connection schedule: on a loaded machine the real engine
    // may take longer to load its libraries than the scripted engine's ten seconds.
    const auto levels = separateAndPlay(engineFolder, 500000, 2.0, JobTimings {});
    float total = 0.0f;
    for (float level : levels)
        total += level;
    EXPECT_GT(total, 1e-4f);
}
}
