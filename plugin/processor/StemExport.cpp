/*
 * Writes the files of one export and gathers the errors into a single result. The work starts in
 * exportAudio, which waits for the stems to reach the host's rate, locks them against replacement,
 * and then follows the settings: mode 1 takes the stem files from disk, mode 2 renders the buffers
 * in memory through temporary chains, and a mixdown can be added to either or stand alone. When
 * the input file has one channel, the results are averaged down to mono. A failed file doesn't
 * stop the others.
 */
#include "processor/StemExport.h"

#include "platform/RegularFileInputStream.h"
#include "processor/AtomicFileWriter.h"
#include "processor/CustomPrintf.h"
#include "processor/PlainFileName.h"
#include "processor/ProjectFolders.h"
#include "processor/StemPlayer.h"
#include "processor/StemRender.h"
#include "processor/UserSettings.h"

namespace
{
constexpr int exportBitDepth = 24;

// The prefix of the export names: an input "song.wav" gives "song", and so "song_kick.wav" or
// "song_mixdown.wav". With no input file set the name is empty and "export" takes its place.
juce::String exportBaseName(const juce::File& input)
{
    const auto name = input.getFileNameWithoutExtension();
    return name.isEmpty() ? juce::String("export") : name;
}

// Averages every channel into one.
juce::AudioBuffer<float> channelAverage(const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> mono(1, audio.getNumSamples());
    mono.clear();
    const int channels = audio.getNumChannels();
    if (channels == 0)
        return mono;
    // Weighting before the sum keeps the level within the range of the channels: 0.8 left and 0.4
    // right give 0.4 + 0.2 = 0.6.
    for (int c = 0; c < channels; ++c)
        mono.addFrom(0, 0, audio, c, 0, audio.getNumSamples(), 1.0f / (float) channels);
    return mono;
}
}

StemExport::StemExport(UserSettings& s, ProjectFolders& f, StemPlayer& p, juce::AudioFormatManager& formats)
    : settings(s), folders(f), player(p), formatManager(formats)
{
}

// Decided from the input file, not from the stems, which may have two channels even when the input
// has one. An input that is missing or can't be read counts as not mono, so the channels are then
// left as they are.
bool StemExport::isMonoExportInput()
{
    const auto& input = folders.inputAudioFile;
    if (input.getFullPathName().isEmpty() || !input.existsAsFile())
        return false;
    const auto reader = createRegularFileReader(formatManager, input);
    return reader != nullptr && reader->numChannels == 1;
}

juce::Result StemExport::exportAudio(const juce::File& folder, double rate)
{
    // Stems being brought to the host's rate are exported once they are there.
    if (!player.waitForStemConversion(120000))
        customPrintf("Export: the stems are not at the host's rate yet\n");
    // No stem load may replace the buffers while they are exported.
    const juce::ScopedLock stemGuard(player.dataLock());

    // Waiting comes before locking because a conversion job needs the stem data lock to swap in
    // its result; waiting with the lock held would keep it from finishing. After a timeout the
    // export still goes ahead with the stems as they are.
    const int mode = settings.exportMode();
    const bool withMixdown = settings.exportMixedAudio();
    const auto base = exportBaseName(folders.inputAudioFile);
    const bool mono = isMonoExportInput();
    const auto& stemBuffers = player.stemBuffers;

    juce::StringArray failures;
    const auto note = [&failures](const juce::Result& result) {
        if (result.failed())
            failures.add(result.getErrorMessage());
    };

    // The folder matters only when something is to be written: any other mode without a mixdown
    // succeeds even if the folder doesn't exist.
    if ((mode == 1 || mode == 2 || withMixdown) && !folder.isDirectory())
        failures.add(folder.getFullPathName() + ": the export folder does not exist");
    else
    {
        if (mode == 1)
        {
            const bool flac = settings.flacStems();
            const auto& stemsFolder = folders.stemsFolder;
            // Only files of the format chosen now are taken, and subfolders are not searched. The
            // sort gives a steady order to the work and to the error messages.
            auto stemFiles = stemsFolder.getFullPathName().isEmpty()
                                 ? juce::Array<juce::File>()
                                 : stemsFolder.findChildFiles(juce::File::findFiles, false, flac ? "*.flac" : "*.wav");
            stemFiles.sort();
            for (const auto& stemFile : stemFiles)
            {
                const auto target = folder.getChildFile(base + "_" + stemFile.getFileNameWithoutExtension()
                                                        + (flac ? ".flac" : ".wav"));
                if (!mono)
                {
                    // A plain copy keeps the stem's own sample rate and bit depth; the rate
                    // argument plays no part in mode 1.
                    note(atomicfile::copyFile(stemFile, target));
                    continue;
                }
                auto reader = createRegularFileReader(formatManager, stemFile);
                // AudioBuffer counts samples in int, so a longer file is refused before the casts
                // below could cut its length.
                if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
                {
                    failures.add(stemFile.getFullPathName() + ": the stem file cannot be read");
                    continue;
                }
                juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
                reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
                // Saved before the reader is released, since the averaged file is written at the
                // stem's own rate.
                const double stemRate = reader->sampleRate;
                reader.reset();
                if (flac)
                {
                    juce::FlacAudioFormat format;
                    note(atomicfile::writeAudio(target, format, channelAverage(audio), stemRate, exportBitDepth));
                }
                else
                {
                    juce::WavAudioFormat format;
                    note(atomicfile::writeAudio(target, format, channelAverage(audio), stemRate, exportBitDepth));
                }
            }
        }
        else if (mode == 2)
        {
            const auto names = player.copyStemLists().names;
            juce::WavAudioFormat wav;
            // The smallest of the three counts keeps i valid for the buffers and the processors
            // alike.
            const int count = juce::jmin(stemBuffers.size(), player.stemProcessors.size(), numStems);
            for (int i = 0; i < count; ++i)
            {
                const auto* stem = stemBuffers.getUnchecked(i);
                if (stem == nullptr || stem->getNumSamples() == 0 || stem->getNumChannels() == 0)
                    continue;
                const auto name = names[i];
                // Names can come from a restored project. One with a path separator would move the
                // target out of the chosen folder, so the stem is reported and skipped.
                if (!isPlainFileName(name))
                {
                    failures.add("stem " + juce::String(i) + ": \"" + name + "\" is not a file name");
                    continue;
                }
                auto chain = player.makeExportChain(i, rate);
                auto rendered = stemrender::renderStem(*chain, *stem);
                // Averaged after rendering, so the chain works on the stem's own channels. Gain,
                // mute and solo are not applied here, unlike in the mixdown.
                if (mono)
                    rendered = channelAverage(rendered);
                note(atomicfile::writeAudio(folder.getChildFile(base + "_" + name + ".wav"), wav, rendered, rate,
                                            exportBitDepth));
            }
        }

        if (withMixdown)
            note(writeMixdown(folder.getChildFile(base + "_mixdown.wav"), mono, rate));
    }

    if (failures.isEmpty())
        return juce::Result::ok();
    for (const auto& failure : failures)
        customPrintf("Export failed: %s\n", failure.toRawUTF8());
    return juce::Result::fail(failures.joinIntoString("\n"));
}

// Sums the rendered stems into one WAV file. It reads the player's buffers, so the caller must
// hold the data lock throughout.
juce::Result StemExport::writeMixdown(const juce::File& target, bool mono, double rate)
{
    const auto& stemBuffers = player.stemBuffers;
    juce::int64 length = 0;
    for (const auto* stem : stemBuffers)
        if (stem != nullptr)
            length = juce::jmax(length, (juce::int64) stem->getNumSamples());
    if (length == 0)
    {
        // Nothing to mix: an older mixdown of other stems must not stay behind.
        target.deleteFile();
        customPrintf("Export: no stems to mix\n");
        return juce::Result::ok();
    }

    // The mix the host hears: gain, mute and solo from the parameters.
    const auto mix = player.mixGains();

    // As long as the longest stem; shorter ones simply add nothing past their end. The adds below
    // rely on a render being no longer than its stem.
    juce::AudioBuffer<float> mixBuffer(mono ? 1 : 2, (int) length);
    mixBuffer.clear();
    const int count = juce::jmin(stemBuffers.size(), player.stemProcessors.size(), numStems);
    for (int i = 0; i < count; ++i)
    {
        const auto* stem = stemBuffers.getUnchecked(i);
        if (stem == nullptr || stem->getNumSamples() == 0 || stem->getNumChannels() == 0)
            continue;
        const float g = mix.of(i);
        if (g == 0.0f)
            continue; // adds nothing
        auto chain = player.makeExportChain(i, rate);
        auto rendered = stemrender::renderStem(*chain, *stem);
        // Gain follows the chain, so moving a fader doesn't change the level that the chain's gate
        // and other stages work on.
        rendered.applyGain(g);
        const int n = rendered.getNumSamples();
        if (mono)
        {
            mixBuffer.addFrom(0, 0, channelAverage(rendered), 0, 0, n);
            continue;
        }
        // A one-channel stem goes to both sides, as 0 % 1 and 1 % 1 are both 0; of more than two
        // channels only the first two are used.
        for (int c = 0; c < 2; ++c)
            mixBuffer.addFrom(c, 0, rendered, c % rendered.getNumChannels(), 0, n);
    }

    for (int c = 0; c < mixBuffer.getNumChannels(); ++c)
    {
        float* data = mixBuffer.getWritePointer(c);
        // Limits the finished sum, not the single stems: 0.7 + 0.6 = 1.3 becomes 1.0, while 0.7 +
        // 0.6 - 0.5 = 0.8 passes unchanged.
        juce::FloatVectorOperations::clip(data, data, -1.0f, 1.0f, mixBuffer.getNumSamples());
    }
    juce::WavAudioFormat wav;
    return atomicfile::writeAudio(target, wav, mixBuffer, rate, exportBitDepth);
}
