/*
 * Checks what exportAudio writes to a folder: raw stems, processed stems, a mixdown, or none of
 * them. Each test loads synthetic stems into a processor, sets the export choices in its user
 * settings and parameters, exports to a temporary folder and reads the files back. Processed files
 * are compared with what the same processor plays through its host buses, and the mixdown with a
 * sum built from the processed files. The settings are stored outside the processor, so each test
 * sets them before it exports.
 */
#include <gtest/gtest.h>

#include "RecStateHelpers.h"
#include "common/TestSandbox.h"

#include <cmath>

using namespace recstate_test;

namespace
{
// One step of a signed 24-bit sample, 1 / 2^23. Comparisons allow two steps, about 2.4e-7, for
// rounding.
constexpr float twentyFourBitStep = 1.0f / 8388608.0f;

juce::File tempFolder(const char* prefix)
{
    return juce::File(juce::String(testing_sandbox::makeTempFolder(prefix).string()));
}

// Decaying bursts every 2000 samples, different per stem and channel.
juce::AudioBuffer<float> drumStem(int stem, int length, float level = 0.4f)
{
    // The bursts of stem n start 300 × n samples earlier: stem 1 begins at phase 300, already down
    // to e^-1 ≈ 0.37 of its level, and its next burst comes at k = 1700. Stems or channels that
    // were swapped would therefore show.
    return makeBuffer(2, length, [stem, level](int c, int k) {
        const int phase = (k + 300 * stem) % 2000;
        const float envelope = std::exp(-(float) phase / 300.0f);
        return level * envelope * std::sin(0.05f * (float) (k + 1) * (float) (stem + 1) + (float) c);
    });
}

void setSetting(PexoraAudioProcessor& p, const char* key, const juce::var& value)
{
    auto* settings = p.appProperties.getUserSettings();
    settings->setValue(key, value);
    settings->saveIfNeeded();
}

// Mode 1 writes raw stems and mode 2 processed ones; 0 and 3 write no stems. stemFormat tells
// which raw stem files are looked for, 0 for .wav and 1 for .flac. All three values are written
// each time, so nothing from an earlier call carries over.
void setExport(PexoraAudioProcessor& p, int mode, bool mixdown, int stemFormat = 0)
{
    setSetting(p, "exportMode", mode);
    setSetting(p, "exportMixedAudio", mixdown);
    setSetting(p, "stemFileFormat", stemFormat);
}

std::vector<juce::AudioBuffer<float>> sevenStems(int length)
{
    std::vector<juce::AudioBuffer<float>> stems;
    for (int i = 0; i < numStems; ++i)
        stems.push_back(drumStem(i, length));
    return stems;
}

// Leaves hidden files out and sorts with regard to case, so a list to compare with must be sorted
// the same way.
juce::StringArray filesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f :
         folder.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        names.add(f.getFileName());
    names.sort(false);
    return names;
}

// Plays the loaded stems from their first sample and returns, per stem, the
// stream its bus carried (the chain's output for stem sample 0 onwards).
std::vector<juce::AudioBuffer<float>> playBack(Host& host, int length)
{
    auto& p = host.processor;
    p.recordingStartSample.store(0);
    host.head.playing = true;
    // The host position is ahead of the stems by the latency, so starting there makes the first
    // block read stem sample 0. What returns on the buses is still late: stem sample k is at k +
    // latency.
    host.head.samplePosition = p.getLatencySamples(); // block position 0
    std::vector<juce::AudioBuffer<float>> buses(numStems, juce::AudioBuffer<float>(2, length));
    for (int start = 0; start < length; start += host.blockSize)
    {
        const auto out = host.run(host.blockSize);
        // The last block may reach past length; only the part that fits is kept.
        const int n = juce::jmin(host.blockSize, length - start);
        // The stem buses follow the first two output channels: stem 3 is on channels 8 and 9.
        for (int i = 0; i < numStems; ++i)
            for (int c = 0; c < 2; ++c)
                buses[(size_t) i].copyFrom(c, start, out, 2 + 2 * i + c, 0, n);
    }
    host.head.playing = false;
    // One more block with the transport stopped, so that the processor has seen the end of
    // playback before the caller goes on to export.
    host.run(host.blockSize);
    return buses;
}
}

TEST(Export, RawStemsAreByteCopiesNamedAfterTheInput)
{
    Host host;
    auto& p = host.processor;
    loadStemsFromBuffers(p, sevenStems(3000));
    // The name without its extension becomes the prefix of each exported file. A file that does
    // not exist is not taken for a mono one, so the stems are copied as they are.
    p.inputAudioFile = tempFolder("input").getChildFile("Drums Take 3.wav"); // need not exist
    setExport(p, 1, false);
    const auto out = tempFolder("raw");
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    juce::StringArray expected;
    for (const auto& name : stemFileNames)
        expected.add("Drums Take 3_" + name + ".wav");
    expected.sort(false);
    EXPECT_EQ(filesIn(out), expected);
    for (const auto& name : stemFileNames)
        EXPECT_TRUE(out.getChildFile("Drums Take 3_" + name + ".wav")
                        .hasIdenticalContentTo(p.stemsFolder.getChildFile(name + ".wav")))
            << name;
}

TEST(Export, NamesUseExportWithoutAnInputAndFlacFormatSkipsWavStems)
{
    Host host;
    auto& p = host.processor;
    loadStemsFromBuffers(p, sevenStems(2000));
    p.inputAudioFile = juce::File();
    const auto out = tempFolder("noname");

    // The loaded stems are .wav files, so a search for .flac finds none. That is no error: the
    // export succeeds and writes nothing.
    setExport(p, 1, false, 1);
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    EXPECT_TRUE(filesIn(out).isEmpty());

    setExport(p, 1, true, 0);
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    EXPECT_TRUE(out.getChildFile("export_kick.wav").existsAsFile());
    EXPECT_TRUE(out.getChildFile("export_mixdown.wav").existsAsFile());
    // Seven stems and the mixdown. The count holds because the first export left this same folder
    // empty.
    EXPECT_EQ(filesIn(out).size(), 8);
}

TEST(Export, MonoInputRewritesRawStemsAsChannelAverages)
{
    for (const bool flac : { false, true })
    {
        SCOPED_TRACE(flac ? "flac" : "wav");
        Host host;
        auto& p = host.processor;
        const auto extension = flac ? juce::String(".flac") : juce::String(".wav");
        // The folder has to exist before a stem is written into it. Only the snare is there; the
        // stems that are absent are passed over without an error.
        p.create_audio_folder();
        const auto stem = drumStem(1, 1500);
        writeAudioFile(p.stemsFolder.getChildFile("snare" + extension), stem, 48000.0, flac ? 24 : 32);
        p.inputAudioFile = tempFolder("monoinput").getChildFile("mono take.wav");
        // Here the input must exist, because its channel count is what turns the stems mono. Its
        // content does not matter.
        writeAudioFile(p.inputAudioFile, makeBuffer(1, 100, [](int, int) { return 0.0f; }));
        setExport(p, 1, false, flac ? 1 : 0);
        const auto out = tempFolder("mono");
        ASSERT_TRUE(p.exportAudio(out).wasOk());
        const auto read = readAudioFile(out.getChildFile("mono take_snare" + extension));
        // The stem had two channels, and 32 bits in the .wav case, so this file was written anew,
        // not copied. The rate is still the stem's own 48 kHz.
        ASSERT_EQ(read.audio.getNumChannels(), 1);
        EXPECT_EQ(read.bitsPerSample, 24);
        EXPECT_EQ(read.sampleRate, 48000.0);
        ASSERT_EQ(read.audio.getNumSamples(), 1500);
        for (int k = 0; k < 1500; ++k)
            ASSERT_NEAR(read.audio.getSample(0, k), 0.5f * (stem.getSample(0, k) + stem.getSample(1, k)),
                        2.0f * twentyFourBitStep)
                << k;
    }
}

// The processed files are the played-back stems without the chain's latency,
// to their last sample.
TEST(Export, ProcessedStemsMatchThePlayedBackAudioWithoutLatency)
{
    const int length = 12000;
    Host host;
    auto& p = host.processor;
    loadStemsFromBuffers(p, sevenStems(length));
    // A gate and a dynamics stage are switched on so that two of the stems are really changed, and
    // the export has to repeat that processing from the start of the stem.
    setParameter(p, "gateEnable2", 1.0f);
    setParameter(p, "gateThreshold2", -20.0f);
    setParameter(p, "dynamicsEnable5", 1.0f);
    setParameter(p, "dynamicsAttack5", 0.9f);
    const auto played = playBack(host, length);
    const int latency = p.getLatencySamples();
    // Pinned because the comparison depends on it: of 12000 played samples, 12000 - 3969 = 8031
    // have a counterpart in the export.
    ASSERT_EQ(latency, 3969);

    p.inputAudioFile = juce::File("/somewhere/take.flac");
    setExport(p, 2, false);
    const auto out = tempFolder("processed");
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    EXPECT_EQ(filesIn(out).size(), numStems);
    for (int i = 0; i < numStems; ++i)
    {
        SCOPED_TRACE(stemFileNames[i]);
        const auto read = readAudioFile(out.getChildFile("take_" + stemFileNames[i] + ".wav"));
        EXPECT_EQ(read.formatName, "WAV file");
        EXPECT_EQ(read.bitsPerSample, 24);
        EXPECT_EQ(read.sampleRate, 44100.0);
        ASSERT_EQ(read.audio.getNumChannels(), 2);
        ASSERT_EQ(read.audio.getNumSamples(), length);
        double energy = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k + latency < length; ++k)
            {
                ASSERT_NEAR(read.audio.getSample(c, k), played[(size_t) i].getSample(c, k + latency),
                            2.0f * twentyFourBitStep)
                    << "channel " << c << " sample " << k;
                // Two silent signals would match as well, so the sum proves that there was
                // something to compare.
                energy += std::abs(read.audio.getSample(c, k));
            }
        EXPECT_GT(energy, 1.0);
    }

    // The kick's chain (no filter, no stage on) only delays: the export is the
    // stem itself, its last samples included.
    const auto kick = readAudioFile(out.getChildFile("take_kick.wav"));
    // Playback stopped before the last 3969 stem samples came out of the chain, so the loop above
    // could not check them. This one covers the file to its end and would show a tail that was cut
    // off.
    const auto stem = drumStem(0, length);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < length; ++k)
            ASSERT_NEAR(kick.audio.getSample(c, k), stem.getSample(c, k), 2.0f * twentyFourBitStep) << k;
}

TEST(Export, ExportLeavesTheLiveChainsUndisturbed)
{
    const int length = 8000;
    std::vector<juce::AudioBuffer<float>> withExport, without;
    // Two fresh hosts play the same 14 blocks, one of them with an export before block 7. The gate
    // carries state from block to block, so an export that ran through the live chains would
    // change the blocks after it.
    for (const bool exportInBetween : { true, false })
    {
        Host host;
        auto& p = host.processor;
        loadStemsFromBuffers(p, sevenStems(length));
        setParameter(p, "gateEnable1", 1.0f);
        setParameter(p, "gateThreshold1", -25.0f);
        p.recordingStartSample.store(0);
        host.head.playing = true;
        host.head.samplePosition = p.getLatencySamples();
        std::vector<juce::AudioBuffer<float>> blocks;
        for (int b = 0; b < 14; ++b)
        {
            if (b == 7 && exportInBetween)
            {
                setExport(p, 2, true);
                ASSERT_TRUE(p.exportAudio(tempFolder("between")).wasOk());
            }
            blocks.push_back(host.run(512));
        }
        (exportInBetween ? withExport : without) = blocks;
    }
    for (size_t b = 0; b < withExport.size(); ++b)
        for (int c = 0; c < hostChannels; ++c)
            for (int j = 0; j < 512; ++j)
                ASSERT_EQ(withExport[b].getSample(c, j), without[b].getSample(c, j))
                    << "block " << b << " channel " << c;
}

TEST(Export, MixdownTakesGainMuteAndSoloFromTheParametersAsPlaybackDoes)
{
    const int length = 6000;
    const struct
    {
        const char* name;
        std::array<float, numStems> gain;
        std::array<bool, numStems> mute;
        std::array<bool, numStems> solo;
        // The factor each stem should have in the mix. With a solo anywhere, the stems without one
        // count 0 and a soloed stem keeps its gain even if muted; with no solo, the mute decides.
        // In the second case stem 1 is both muted and soloed and counts 0.7.
        std::array<float, numStems> expected;
    } cases[] = {
        { "gains and mutes",
          { 1, 0.5f, 2, 1, 1, 0.25f, 1 },
          { false, false, false, true, false, false, true },
          {},
          { 1, 0.5f, 2, 0, 1, 0.25f, 0 } },
        { "solo wins over mute",
          { 1, 0.7f, 1, 1, 1, 1, 1 },
          { false, true, false, false, false, false, false },
          { false, true, false, false, false, false, false },
          { 0, 0.7f, 0, 0, 0, 0, 0 } },
        { "solo of stem 0 at half gain",
          { 0.5f, 1, 1, 1, 1, 1, 1 },
          {},
          { true, false, false, false, false, false, false },
          { 0.5f, 0, 0, 0, 0, 0, 0 } },
        { "all muted", { 1, 1, 1, 1, 1, 1, 1 }, { true, true, true, true, true, true, true }, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        auto& p = host.processor;
        loadStemsFromBuffers(p, sevenStems(length));
        // Set as a host (automation or a restored state) sets them: no editor,
        // and no block has played since. The editor's own copies disagree.
        setParameter(p, "gateEnable3", 1.0f);
        for (int i = 0; i < numStems; ++i)
        {
            const auto s = juce::String(i);
            setParameter(p, "gain" + s, c.gain[(size_t) i]);
            setParameter(p, "mute" + s, c.mute[(size_t) i] ? 1.0f : 0.0f);
            setParameter(p, "solo" + s, c.solo[(size_t) i] ? 1.0f : 0.0f);
            // Wrong on purpose: a mixdown that read these values and not the parameters would have
            // gains of 0.1 and the mutes reversed.
            p.stemGains[(size_t) i].store(0.1f);
            p.stemMutes[(size_t) i].store(!c.mute[(size_t) i]);
            p.stemSolos[(size_t) i].store(false);
        }
        p.inputAudioFile = juce::File("/x/song.wav");
        setExport(p, 2, true);
        const auto out = tempFolder("mix");
        ASSERT_TRUE(p.exportAudio(out).wasOk());

        const auto mix = readAudioFile(out.getChildFile("song_mixdown.wav"));
        EXPECT_EQ(mix.bitsPerSample, 24);
        ASSERT_EQ(mix.audio.getNumChannels(), 2);
        ASSERT_EQ(mix.audio.getNumSamples(), length);
        std::vector<ReadBack> processed;
        for (const auto& name : stemFileNames)
            processed.push_back(readAudioFile(out.getChildFile("song_" + name + ".wav")));
        double level = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < length; ++k)
            {
                float sum = 0.0f;
                // The reference is built from the exported stem files. It only comes out right if
                // those files carry no gain, mute or solo of their own.
                for (int i = 0; i < numStems; ++i)
                    sum += c.expected[(size_t) i] * processed[(size_t) i].audio.getSample(ch, k);
                // The limit applies to the finished sum, not to the single stems.
                ASSERT_NEAR(mix.audio.getSample(ch, k), juce::jlimit(-1.0f, 1.0f, sum), 1.0e-5f) << k;
                level += std::abs(sum);
            }
        // With all stems muted the mix is meant to be silent, so the check for a real signal is
        // left out there.
        if (c.expected != std::array<float, numStems> {})
        {
            EXPECT_GT(level, 1.0);
        }
    }
}

TEST(Export, ProcessedStemsFollowParametersSetSinceTheLastBlock)
{
    const int length = 6000;
    Host host;
    auto& p = host.processor;
    loadStemsFromBuffers(p, sevenStems(length));
    host.run(512); // the chains have taken the defaults
    // A gate far above the stem's level: its export is silence once the
    // parameter counts, although no block has played since.
    setParameter(p, "gateEnable4", 1.0f);
    // -3 dB is an amplitude of about 0.71, while the stem's bursts stay below 0.4, so the gate has
    // no reason to open.
    setParameter(p, "gateThreshold4", -3.0f);
    p.inputAudioFile = juce::File("/x/take.wav");
    setExport(p, 2, false);
    const auto out = tempFolder("gated");
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    const auto ride = readAudioFile(out.getChildFile("take_ride.wav"));
    ASSERT_EQ(ride.audio.getNumSamples(), length);
    EXPECT_LT(ride.audio.getMagnitude(0, length), 1.0e-6f);
    // Toms has no gate on, which shows that the silence comes from the parameter and not from a
    // failed export.
    const auto toms = readAudioFile(out.getChildFile("take_toms.wav"));
    EXPECT_GT(toms.audio.getMagnitude(0, length), 0.1f);
}

TEST(Export, MixdownIsClippedToFullScaleAndMonoForAMonoInput)
{
    Host host;
    auto& p = host.processor;
    std::vector<juce::AudioBuffer<float>> stems;
    // The lengths run from 5000 to 5600 in steps of 100. The mixdown is as long as the longest,
    // and from sample 5500 on only the last stem still sounds.
    for (int i = 0; i < numStems; ++i)
        stems.push_back(makeBuffer(2, 5000 + 100 * i, [](int c, int) { return c == 0 ? 0.4f : -0.05f; }));
    loadStemsFromBuffers(p, stems);
    p.inputAudioFile = juce::File();
    setExport(p, 0, true);

    // Kick, toms and other pass their chains unfiltered; the others' high-pass
    // takes the constant level away long before sample 2000.
    const auto out = tempFolder("clip");
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    EXPECT_EQ(filesIn(out), juce::StringArray("export_mixdown.wav"));
    const auto stereo = readAudioFile(out.getChildFile("export_mixdown.wav"));
    ASSERT_EQ(stereo.audio.getNumSamples(), 5600);
    EXPECT_FLOAT_EQ(stereo.audio.getSample(0, 2000), 1.0f);        // 3 x 0.4, limited
    EXPECT_NEAR(stereo.audio.getSample(1, 2000), -0.15f, 1.0e-4f); // 3 x -0.05
    EXPECT_NEAR(stereo.audio.getSample(1, 5550), -0.05f, 1.0e-4f); // only the longest stem, other, is left

    p.inputAudioFile = tempFolder("monoin").getChildFile("mono.wav");
    writeAudioFile(p.inputAudioFile, makeBuffer(1, 10, [](int, int) { return 0.0f; }));
    const auto monoOut = tempFolder("monomix");
    ASSERT_TRUE(p.exportAudio(monoOut).wasOk());
    const auto mono = readAudioFile(monoOut.getChildFile("mono_mixdown.wav"));
    ASSERT_EQ(mono.audio.getNumChannels(), 1);
    // Each stem is averaged to (0.4 - 0.05) / 2 = 0.175, and three of them add up to 0.525.
    // Averaging the limited stereo mix would give (1.0 - 0.15) / 2 = 0.425, so this also fixes the
    // order: first to mono, then limit.
    EXPECT_NEAR(mono.audio.getSample(0, 2000), 3 * 0.175f, 1.0e-4f);
}

TEST(Export, ModesWithoutFilesLeaveTheFolderAndNoStemsRemoveAnOldMixdown)
{
    Host host;
    auto& p = host.processor;
    loadStemsFromBuffers(p, sevenStems(1000));
    const auto out = tempFolder("modes");
    // A file the export did not write has to survive each run.
    out.getChildFile("keep.txt").replaceWithText("x");
    for (const int mode : { 0, 3 })
    {
        setExport(p, mode, false);
        ASSERT_TRUE(p.exportAudio(out).wasOk());
        EXPECT_EQ(filesIn(out), juce::StringArray("keep.txt"));
    }

    Host empty;
    auto& q = empty.processor;
    // The second processor has no stems and no input, so its mixdown would have this name. With
    // nothing to mix the old file is removed, so that it can't pass for the result of this export.
    out.getChildFile("export_mixdown.wav").replaceWithText("old mix");
    setExport(q, 2, true);
    ASSERT_TRUE(q.exportAudio(out).wasOk());
    EXPECT_EQ(filesIn(out), juce::StringArray("keep.txt"));
}

// Every file goes in under a temporary name and is renamed when complete; a
// file that cannot be written is reported and the others are still written.
TEST(Export, WriteFailuresAreReportedAndLeaveNoPartialFiles)
{
    Host host;
    auto& p = host.processor;
    loadStemsFromBuffers(p, sevenStems(1000));
    p.inputAudioFile = juce::File("/x/take.wav");

    setExport(p, 2, true);
    // The parent exists but this folder does not. The export must not create it, and the message
    // has to name it.
    const auto missing = tempFolder("gone").getChildFile("not made");
    const auto result = p.exportAudio(missing);
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(result.getErrorMessage().contains("not made"));
    EXPECT_FALSE(missing.exists());

    const auto out = tempFolder("blocked");
    // A directory with the name of the snare's file makes the final rename fail for that one stem.
    out.getChildFile("take_snare.wav").createDirectory(); // in the way
    const auto blocked = p.exportAudio(out);
    EXPECT_TRUE(blocked.failed());
    EXPECT_TRUE(blocked.getErrorMessage().contains("take_snare.wav"));
    EXPECT_FALSE(blocked.getErrorMessage().contains("take_kick.wav"));
    EXPECT_TRUE(out.getChildFile("take_kick.wav").existsAsFile());
    EXPECT_TRUE(out.getChildFile("take_mixdown.wav").existsAsFile());
    // No temporary file is left behind.
    EXPECT_EQ(out.findChildFiles(juce::File::findFiles, false, ".*").size(), 0);
    // Six stems, the mixdown and the blocking directory make eight. This count includes hidden
    // entries, which filesIn would leave out.
    EXPECT_EQ(out.getNumberOfChildFiles(juce::File::findFilesAndDirectories), numStems + 1);

    // A rewrite replaces the old file whole.
    out.getChildFile("take_kick.wav").replaceWithText("stale");
    // The snare is still blocked, so the whole export fails again, yet the kick must have been
    // replaced: the stale text could not be read back as 1000 samples.
    EXPECT_TRUE(p.exportAudio(out).failed());
    EXPECT_EQ(readAudioFile(out.getChildFile("take_kick.wav")).audio.getNumSamples(), 1000);
}

// The kick's replacement stage with a loaded sample renders in the export as
// it plays live, preset included.
TEST(Export, ProcessedKickWithReplacementMatchesPlayback)
{
    const int length = 16000;
    const auto sample = tempFolder("kicksample").getChildFile("click.wav");
    writeAudioFile(
        sample,
        makeBuffer(1, 3000,
                   [](int, int k) { return 0.6f * std::exp(-(float) k / 400.0f) * std::sin(0.07f * (float) k); }),
        44100.0, 24);
    Host host;
    auto& p = host.processor;
    loadStemsFromBuffers(p, sevenStems(length));
    // The sample is loaded straight into the live stem processor, not through a parameter, so the
    // export has to take it over from there. 0 means that it loaded.
    ASSERT_EQ(p.stemProcessors[0]->loadKestrovaFile(sample), 0);
    setParameter(p, "kestrovaEnable0", 1.0f);
    setParameter(p, "kestrovaBlend0", 0.5f);
    const auto played = playBack(host, length);
    const int latency = p.getLatencySamples();

    p.inputAudioFile = juce::File("/x/take.wav");
    setExport(p, 2, false);
    const auto out = tempFolder("replaced");
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    const auto kick = readAudioFile(out.getChildFile("take_kick.wav"));
    ASSERT_EQ(kick.audio.getNumSamples(), length);
    double energy = 0.0, difference = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k + latency < length; ++k)
        {
            energy += std::abs(played[0].getSample(c, k + latency));
            difference += std::abs(kick.audio.getSample(c, k) - played[0].getSample(c, k + latency));
        }
    EXPECT_GT(energy, 10.0);
    // Compares the summed difference with the summed level, at most 0.1 %, where the tests above
    // compare sample by sample. The energy check before it keeps two silent signals from passing.
    EXPECT_LT(difference, 1.0e-3 * energy);
}
