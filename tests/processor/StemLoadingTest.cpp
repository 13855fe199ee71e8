/*
 * Tests where the processor keeps its audio folders and how it reads stem files from them. The
 * folder tests call create_audio_folder under different settings and compare the resulting paths
 * and project name. The loading tests write small files, call loadStems and inspect the buffers,
 * whose lengths and peaks show which file was read and at what rate. Bringing stems to the host's
 * rate happens on another thread, so tests wait with waitForStemConversion before looking at
 * converted buffers, and some hold dataLock to keep a conversion from finishing.
 */
#include <gtest/gtest.h>

#include "ProcessorTestHelpers.h"
#include "common/TestSandbox.h"
#include "platform/PlatformPaths.h"
#include "processor/PexoraAudioProcessor.h"

#include <cmath>
#include <regex>
#include <sys/stat.h>

using processor_test::setParameter;
using processor_test::writeWav;

namespace
{
// The order fixes the stem index used throughout: stemBuffers[0] is the kick, [3] the toms, [4]
// the ride.
const juce::StringArray stemFileNames { "kick", "snare", "hh", "toms", "ride", "crash", "other" };

juce::File root()
{
    return ProjectFolders::getRootFolder();
}

// create_audio_folder acts on this setting, so a test sets it before making the folders.
void setPerProject(PexoraAudioProcessor& processor, bool perProject)
{
    auto* settings = processor.appProperties.getUserSettings();
    settings->setValue("saveStemsPerProject", perProject);
    settings->saveIfNeeded();
}

// Writes a constant stereo signal at 44.1 kHz and 16 bits. The tests tell these files apart by
// length.
void writeFlac(const juce::File& file, int length, float value)
{
    juce::AudioBuffer<float> buffer(2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, length);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        flac.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer(buffer, 0, length);
}
}

TEST(ProjectFolders, SharedCacheMode)
{
    PexoraAudioProcessor processor;
    setPerProject(processor, false);
    // A name set beforehand shows that shared mode neither uses nor replaces it.
    processor.uniqueAudioFolderName = "keep";
    processor.create_audio_folder();
    EXPECT_EQ(processor.inputFolder, root().getChildFile("cache/input"));
    EXPECT_EQ(processor.stemsFolder, root().getChildFile("cache/stems"));
    EXPECT_EQ(processor.inputAudioFile, root().getChildFile("cache/input/input.flac"));
    EXPECT_TRUE(processor.inputFolder.isDirectory());
    EXPECT_TRUE(processor.stemsFolder.isDirectory());
    EXPECT_EQ(processor.uniqueAudioFolderName, "keep");
}

TEST(ProjectFolders, PerProjectMakesAUniqueNameOnceAndKeepsIt)
{
    PexoraAudioProcessor processor;
    processor.create_audio_folder();
    const auto name = processor.uniqueAudioFolderName;
    // The pattern is a version 4 UUID without dashes: 12 hex digits, the version digit 4, three
    // more, a variant digit from 8 to b, then 15, making 32 in all.
    EXPECT_TRUE(std::regex_match(name.toStdString(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << name;
    const auto project = root().getChildFile("Audio").getChildFile(name);
    EXPECT_EQ(processor.inputFolder, project.getChildFile("input"));
    EXPECT_EQ(processor.stemsFolder, project.getChildFile("stems"));
    EXPECT_TRUE(processor.stemsFolder.isDirectory());
    // Zeroed so that a failed stat leaves mode 0, which the check below rejects.
    struct stat st
    {
    };
    ::stat(project.getFullPathName().toRawUTF8(), &st);
    // The mask drops the file type bits; what is left must be full access for the owner and none
    // for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // With a name already present, a second call has to reuse it, or a project would lose track of
    // its stems.
    processor.create_audio_folder();
    EXPECT_EQ(processor.uniqueAudioFolderName, name);
    EXPECT_EQ(processor.stemsFolder, project.getChildFile("stems"));

    // A second instance must not share the first one's folder.
    PexoraAudioProcessor other;
    other.create_audio_folder();
    EXPECT_NE(other.uniqueAudioFolderName, name);
}

// Once a stems folder is set it decides the project. Its path is cache/stems here, so the parent's
// name, cache, becomes the project name and no new one is made. The Audio folder is still created.
TEST(ProjectFolders, SwitchingFromCacheToPerProjectKeepsTheCacheFolder)
{
    PexoraAudioProcessor processor;
    setPerProject(processor, false);
    processor.create_audio_folder();
    setPerProject(processor, true);
    processor.create_audio_folder();
    EXPECT_EQ(processor.uniqueAudioFolderName, "cache");
    EXPECT_EQ(processor.stemsFolder, root().getChildFile("cache/stems"));
    EXPECT_TRUE(root().getChildFile("Audio").isDirectory());
}

TEST(ProjectFolders, MovedStemsFolderGivesTheProjectFolder)
{
    PexoraAudioProcessor processor;
    const auto moved = juce::File(testing_sandbox::makeTempFolder("moved").string()).getChildFile("Pexora/abc");
    // Only a path is set, and nothing exists there yet. The project name comes from the parent
    // folder, abc, and the input folder has to be created beside the stems.
    processor.stemsFolder = moved.getChildFile("stems");
    processor.create_audio_folder();
    EXPECT_EQ(processor.uniqueAudioFolderName, "abc");
    EXPECT_EQ(processor.inputFolder, moved.getChildFile("input"));
    EXPECT_TRUE(processor.inputFolder.isDirectory());
}

// Each stem has its own situation: kick has both formats, snare only FLAC, hh only WAV, toms and
// others no file, and ride a file that can't be decoded. The different lengths reveal which file
// was used.
TEST(StemLoading, PrefersWavThenFlacAndLeavesMissingStemsEmpty)
{
    PexoraAudioProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    writeWav(folder.getChildFile("kick.wav"), 2, 1000, 44100.0, [](int, int) { return 0.5f; });
    writeFlac(folder.getChildFile("kick.flac"), 3000, 0.25f);
    writeFlac(folder.getChildFile("snare.flac"), 2000, 0.25f);
    writeWav(folder.getChildFile("hh.wav"), 2, 1500, 44100.0, [](int, int) { return 0.1f; });
    folder.getChildFile("ride.wav").replaceWithText("not audio");
    setParameter(processor.parameterTree, "gain2", 0.3f);
    // Set to true so that the check after loading proves loadStems clears it.
    processor.stemsLoaded.store(true);

    processor.loadStems(folder, stemFileNames);
    EXPECT_FALSE(processor.stemsLoaded.load());
    ASSERT_EQ(processor.stemBuffers.size(), 7);
    // 1000 samples means the WAV won; the FLAC beside it has 3000.
    EXPECT_EQ(processor.stemBuffers[0]->getNumSamples(), 1000);
    EXPECT_FLOAT_EQ(processor.stemBuffers[0]->getSample(1, 10), 0.5f);
    EXPECT_EQ(processor.stemBuffers[1]->getNumSamples(), 2000);
    EXPECT_EQ(processor.stemBuffers[3]->getNumSamples(), 0);
    EXPECT_EQ(processor.stemBuffers[3]->getNumChannels(), 0);
    // A file that isn't audio ends up like a missing one: an empty buffer, with no effect on the
    // other stems.
    EXPECT_EQ(processor.stemBuffers[4]->getNumSamples(), 0);
    // The snare's 2000 is the longest of 1000, 2000 and 1500. The kick's unused FLAC must not
    // count with its 3000.
    EXPECT_EQ(processor.longestStemLength.load(), 2000);
    EXPECT_EQ(processor.stemFilePaths[0], folder.getChildFile("kick.wav").getFullPathName());
    EXPECT_EQ(processor.stemFilePaths[1], folder.getChildFile("snare.flac").getFullPathName());
    // A stem without a file still gets a path, the one its WAV would have.
    EXPECT_EQ(processor.stemFilePaths[3], folder.getChildFile("toms.wav").getFullPathName());
    EXPECT_EQ(processor.stemNames, stemFileNames);
    // Playback starts at the knob's gain, without a fade.
    EXPECT_FLOAT_EQ(processor.gainSmoothers[2].getCurrentValue(), 0.3f);
    EXPECT_FALSE(processor.gainSmoothers[2].isSmoothing());
    // The toms' gain was left alone, so its smoother sits at unity.
    EXPECT_FLOAT_EQ(processor.gainSmoothers[3].getCurrentValue(), 1.0f);
}

TEST(StemLoading, MissingFolderKeepsTheOldStemsUnplayed)
{
    PexoraAudioProcessor processor;
    const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    writeWav(folder.getChildFile("kick.wav"), 2, 1000, 44100.0, [](int, int) { return 0.5f; });
    processor.loadStems(folder, stemFileNames);
    processor.stemsLoaded.store(true);
    // Loading from a folder that doesn't exist clears stemsLoaded but leaves the buffers and their
    // length in place, so the old stems are kept yet not marked as ready to play.
    processor.loadStems(folder.getChildFile("gone"), stemFileNames);
    EXPECT_FALSE(processor.stemsLoaded.load());
    EXPECT_EQ(processor.stemBuffers.size(), 7);
    EXPECT_EQ(processor.longestStemLength.load(), 1000);
}

TEST(StemLoading, StemsAtAnotherRateAreConvertedToTheHostRate)
{
    PexoraAudioProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    // One second of 1 kHz at 48 kHz.
    writeWav(folder.getChildFile("kick.wav"), 2, 48000, 48000.0,
             [](int, int k) { return 0.5f * (float) std::sin(2.0 * M_PI * 1000.0 * k / 48000.0); });
    processor.loadStems(folder, stemFileNames);
    // The buffer may be swapped until the conversion ends, so the reference below is taken only
    // after this wait.
    ASSERT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
    const auto& stem = *processor.stemBuffers[0];
    // 48000 x 44100 / 48000 = 44100, with one sample allowed for rounding.
    EXPECT_NEAR(stem.getNumSamples(), 44100, 1);
    EXPECT_EQ(processor.longestStemLength.load(), stem.getNumSamples());
    // Still 1 kHz at the host rate: count rising zero crossings in the middle.
    int crossings = 0;
    // 22050 samples are half a second at the host rate, so 1 kHz gives 500 rising crossings.
    // Unconverted audio would have 48 samples to a cycle and give about 459. Starting at 1000
    // stays clear of the resampler's edge.
    for (int k = 1000; k < 1000 + 44100 / 2; ++k)
        if (stem.getSample(0, k - 1) < 0.0f && stem.getSample(0, k) >= 0.0f)
            ++crossings;
    EXPECT_NEAR(crossings, 500, 1);
    EXPECT_NEAR(stem.getMagnitude(0, 1000, 10000), 0.5f, 0.01f);
}

TEST(StemLoading, StemsAreConvertedAgainWhenTheHostRateChanges)
{
    PexoraAudioProcessor processor;
    const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    writeWav(folder.getChildFile("kick.wav"), 2, 48000, 48000.0,
             [](int, int k) { return 0.5f * (float) std::sin(2.0 * M_PI * 1000.0 * k / 48000.0); });
    writeWav(folder.getChildFile("toms.wav"), 1, 4800, 48000.0, [](int, int) { return 0.25f; });

    // Loaded before the rate is known: read as they are.
    processor.loadStems(folder, stemFileNames);
    // With no host rate yet there is nothing to convert to, so the length is the file's.
    EXPECT_EQ(processor.stemBuffers[0]->getNumSamples(), 48000);

    processor.prepareToPlay(44100.0, 512);
    ASSERT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
    EXPECT_NEAR(processor.stemBuffers[0]->getNumSamples(), 44100, 1);
    // 4800 x 44100 / 48000 = 4410; the mono file also has to stay mono.
    EXPECT_NEAR(processor.stemBuffers[3]->getNumSamples(), 4410, 1);
    EXPECT_EQ(processor.stemBuffers[3]->getNumChannels(), 1);
    // A stem with no file stays empty through a conversion.
    EXPECT_EQ(processor.stemBuffers[1]->getNumSamples(), 0);
    EXPECT_EQ(processor.longestStemLength.load(), processor.stemBuffers[0]->getNumSamples());

    processor.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
    EXPECT_EQ(processor.stemBuffers[0]->getNumSamples(), 48000);
    // Sample 12 is a quarter of the 48-sample cycle, so the value is the peak, 0.5. Float equality
    // demands the file's own samples; audio resampled to 44.1 kHz and back would hardly match that
    // closely.
    EXPECT_FLOAT_EQ(processor.stemBuffers[0]->getSample(0, 12),
                    0.5f * (float) std::sin(2.0 * M_PI * 1000.0 * 12 / 48000.0));
}

TEST(StemLoading, ConvertedStemsKeepTheirTimingToTheLastSample)
{
    // Impulses near the start, in the middle and on the last samples land at
    // k x to / from, within one output sample, and the length follows the rate.
    const struct
    {
        // One step down, one slightly up and one to more than double the rate.
        double from, to;
    } cases[] = { { 48000.0, 44100.0 }, { 44100.0, 48000.0 }, { 44100.0, 96000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.from) + " -> " + juce::String(c.to));
        PexoraAudioProcessor processor;
        processor.prepareToPlay(c.to, 512);
        const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
        const int length = 20000;
        // The last impulse sits 40 samples before the end, so a conversion that cuts its tail
        // short loses it.
        const int impulses[] = { 300, 9001, length - 40 };
        writeWav(folder.getChildFile("kick.wav"), 1, length, c.from, [&impulses](int, int k) {
            return k == impulses[0] || k == impulses[1] || k == impulses[2] ? 0.8f : 0.0f;
        });
        processor.loadStems(folder, stemFileNames);
        ASSERT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
        const auto& stem = *processor.stemBuffers[0];
        // From 48 to 44.1 kHz the ratio is 0.91875: 20000 samples become 18375, and the impulse at
        // 9001 is expected near 8269.7.
        const double ratio = c.to / c.from;
        EXPECT_NEAR(stem.getNumSamples(), length * ratio, 1.0);
        for (const int k : impulses)
        {
            const double expected = k * ratio;
            // The peak of the band-limited impulse.
            int peak = juce::jmax(0, (int) expected - 30);
            // Looks up to 30 samples either side of the expected place, kept inside the buffer. A
            // delay left in by the resampler's filter moves the peak and fails the check below.
            for (int j = peak; j < juce::jmin(stem.getNumSamples(), (int) expected + 30); ++j)
                if (std::abs(stem.getSample(0, j)) > std::abs(stem.getSample(0, peak)))
                    peak = j;
            EXPECT_NEAR(peak, expected, 1.0) << "impulse at " << k;
        }
    }
}

TEST(StemLoading, ConversionRunsOffTheCallersThreadAndTheStemsAreSilentUntilItIsDone)
{
    PexoraAudioProcessor processor;
    FakePlayHead head;
    processor.setPlayHead(&head);
    const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    writeWav(folder.getChildFile("kick.wav"), 2, 44100, 44100.0, [](int, int) { return 0.5f; });
    processor.prepareToPlay(44100.0, 512);
    processor.loadStems(folder, stemFileNames);
    processor.stemsLoaded.store(true);
    // File and host rate agree, so the wait returns true straight away.
    ASSERT_TRUE(processor.stemPlayer().waitForStemConversion(1000)); // nothing to convert
    // Kept to show that the buffer isn't replaced while the lock is held.
    const auto* before = processor.stemBuffers[0];

    {
        // While a state save holds the stem data, the conversion can't swap in.
        const juce::ScopedLock held(processor.stemPlayer().dataLock());
        head.sampleRate = 48000.0;
        processor.prepareToPlay(48000.0, 512);
        EXPECT_EQ(processor.stemBuffers[0], before);
        // The conversion can't finish under the lock, so this wait runs out and returns false.
        EXPECT_FALSE(processor.stemPlayer().waitForStemConversion(200));
        // Playing meanwhile: no stem at the old rate, no stem bus.
        juce::AudioBuffer<float> buffer(16, 512);
        buffer.clear();
        head.playing = true;
        // Well inside the 44100-sample kick, so an old-rate stem would be heard if it were played.
        head.samplePosition = processor.getLatencySamples() + 5000;
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(buffer.getMagnitude(c, 0, 512), 0.0f) << c;
    }
    ASSERT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
    // One second of audio is now 48000 samples long.
    EXPECT_EQ(processor.stemBuffers[0]->getNumSamples(), 48000);
    EXPECT_EQ(processor.longestStemLength.load(), 48000);
}

TEST(StemLoading, StemsAlreadyAtTheRateAreNotReadAgain)
{
    PexoraAudioProcessor processor;
    const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    writeWav(folder.getChildFile("kick.wav"), 2, 4800, 48000.0, [](int, int) { return 0.5f; });
    // Loaded before the host prepared (a restore does this), then prepared at their rate.
    processor.loadStems(folder, stemFileNames);
    // Comparing pointers rather than contents shows that the buffer itself was not replaced.
    const auto* loaded = processor.stemBuffers[0];
    processor.prepareToPlay(48000.0, 512);
    EXPECT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
    EXPECT_EQ(processor.stemBuffers[0], loaded);
    // Only the block size changes here, which is no reason to read the stems again.
    processor.prepareToPlay(48000.0, 1024);
    EXPECT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
    EXPECT_EQ(processor.stemBuffers[0], loaded);
}

TEST(StemLoading, RateChangeKeepsTheStemsAtTheirPlaceOnTheTimeline)
{
    PexoraAudioProcessor processor;
    FakePlayHead head;
    processor.setPlayHead(&head);
    const auto folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    // One impulse at stem sample 1000; the stems start 2 s into the host's timeline.
    writeWav(folder.getChildFile("kick.wav"), 2, 44100, 44100.0, [](int, int k) { return k == 1000 ? 0.9f : 0.0f; });
    processor.prepareToPlay(44100.0, 512);
    processor.loadStems(folder, stemFileNames);
    processor.stemsLoaded.store(true);
    // 88200 is 2 s at 44.1 kHz. The start is stored in samples, so it has to be rescaled whenever
    // the rate changes.
    processor.recordingStartSample.store(88200);

    // The rates go up, up again, back down and up once more, so an error that builds up from one
    // change to the next would show.
    for (const double rate : { 48000.0, 96000.0, 44100.0, 48000.0 })
    {
        SCOPED_TRACE(rate);
        head.sampleRate = rate;
        processor.prepareToPlay(rate, 512);
        ASSERT_TRUE(processor.stemPlayer().waitForStemConversion(60000));
        // At 48 kHz, for example, 2 s is sample 96000.
        EXPECT_EQ(processor.recordingStartSample.load(), (juce::int64) std::llround(2.0 * rate));
        // The impulse plays at 2 s + 1000 / 44100 s on the host's timeline
        // (plus the chain's latency at block position).
        const int latency = processor.getLatencySamples();
        // At 48 kHz the impulse is due at 97088 on the timeline: 96000 for the start plus 1000 x
        // 48000 / 44100, about 1088. The latency is added on top.
        const juce::int64 expected = (juce::int64) std::llround((2.0 + 1000.0 / 44100.0) * rate) + latency;
        juce::int64 peakAt = -1;
        float peak = 0.0f;
        head.playing = true;
        // Starts early enough to cover the time the impulse spends inside the chain. The
        // 512-sample steps keep the blocks continuous for the delay lines.
        for (juce::int64 pos = expected - latency - 2048; pos < expected + 2048; pos += 512)
        {
            // The transport runs ahead of pos by the latency, while peakAt is counted from pos.
            head.samplePosition = pos + latency;
            juce::AudioBuffer<float> buffer(16, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
            // Channel 2 is the left channel of the kick's own bus, just after the stereo main
            // output.
            for (int i = 0; i < 512; ++i)
                if (std::abs(buffer.getSample(2, i)) > peak)
                {
                    peak = std::abs(buffer.getSample(2, i));
                    peakAt = pos + i;
                }
        }
        head.playing = false;
        // Resampling spreads the impulse over neighbouring samples, so its peak may fall below
        // 0.9. The bound only has to rule out silence, which would leave peakAt at -1.
        EXPECT_GT(peak, 0.3f);
        EXPECT_NEAR(peakAt, expected, 1.0);
    }
}

// A block that waits for stems being brought to the host's rate runs no
// chain, so it ends the replacement notes still sounding, as every other
// block that runs no chain does.
TEST(StemLoading, BlocksWaitingForAConversionEndTheNotesStillSounding)
{
    PexoraAudioProcessor processor;
    FakePlayHead head;
    head.playing = true;
    processor.setPlayHead(&head);
    // Two folders, so that the second load needs a conversion and the first doesn't.
    const auto atHostRate = juce::File(testing_sandbox::makeTempFolder("stems").string());
    const auto atOtherRate = juce::File(testing_sandbox::makeTempFolder("stems").string());
    writeWav(atHostRate.getChildFile("kick.wav"), 2, 44100, 44100.0, [](int, int) { return 0.5f; });
    writeWav(atOtherRate.getChildFile("kick.wav"), 2, 48000, 48000.0, [](int, int) { return 0.5f; });
    processor.prepareToPlay(44100.0, 512);
    processor.loadStems(atHostRate, stemFileNames);
    processor.stemsLoaded.store(true);

    juce::AudioBuffer<float> buffer(16, 512);
    juce::MidiBuffer midi;
    head.samplePosition = processor.getLatencySamples();
    buffer.clear();
    // An ordinary block first, so that the kick's stem processor has run and has a MIDI buffer to
    // write its note to.
    processor.processBlock(buffer, midi);
    auto& kick = *processor.stemProcessors[0];
    // The note-off is due 100 samples after the note, at 600, which is 88 samples past the end of
    // this block.
    kick.sendMidiNote(1, 36, 1.0f, 500); // its note-off falls into a later block
    ASSERT_TRUE(kick.hasPendingNoteOffs());

    // The conversion of the new stems waits while the stem data is held.
    const juce::ScopedLock held(processor.stemPlayer().dataLock());
    processor.loadStems(atOtherRate, stemFileNames);
    // loadStems clears the flag. With it set again, the block is silent because of the conversion
    // and not because the stems are marked as not loaded.
    processor.stemsLoaded.store(true);
    // Empties out the note-on, so that the events counted below come from the waiting block alone.
    midi.clear();
    buffer.clear();
    processor.processBlock(buffer, midi);
    int noteOffs = 0;
    for (const auto event : midi)
        noteOffs += event.getMessage().isNoteOff() ? 1 : 0;
    // Exactly one: the pending note-off is sent, and not repeated.
    EXPECT_EQ(noteOffs, 1);
    EXPECT_FALSE(kick.hasPendingNoteOffs());
    EXPECT_EQ(buffer.getMagnitude(0, 0, 512), 0.0f);
}
