#include "processor/StemPlayer.h"

#include "platform/RegularFileInputStream.h"
#include "processor/CustomPrintf.h"
#include "processor/StemRender.h"
#include "sampler/FileRateBounds.h"
#include "sampler/SincResampler.h"

#include <cmath>
#include <limits>

// Loading the stem files into memory and bringing them to the host's rate.

namespace
{
// Converts every channel from one rate to another, keeping the timing: sample
// k of the source lands at k × toRate / fromRate. Null when the converter
// cannot serve the rates.
std::unique_ptr<juce::AudioBuffer<float>> resampled(const juce::AudioBuffer<float>& source, double fromRate,
                                                    double toRate)
{
    const auto from = (int64_t) std::llround(fromRate);
    const auto to = (int64_t) std::llround(toRate);
    std::unique_ptr<juce::AudioBuffer<float>> out;
    std::vector<float> channel;
    for (int c = 0; c < source.getNumChannels(); ++c)
    {
        if (!resample_channel(source.getReadPointer(c), (size_t) source.getNumSamples(), from, to, channel))
            return nullptr;
        if (out == nullptr)
            out = std::make_unique<juce::AudioBuffer<float>>(source.getNumChannels(), (int) channel.size());
        out->copyFrom(c, 0, channel.data(), (int) channel.size());
    }
    return out;
}
}

StemPlayer::StemPlayer(juce::AudioProcessorValueTreeState& tree, juce::AudioFormatManager& formats)
    : stemPeaks(numStems), parameters(tree), formatManager(formats)
{
    for (auto& peak : stemPeaks)
        peak.store(0.0f);
    gainSmoothers.resize(numStems);
    for (auto& smoother : gainSmoothers)
        smoother.setCurrentAndTargetValue(1.0f);
    for (int i = 0; i < numStems; ++i)
    {
        stemGains[(size_t) i].store(1.0f);
        stemMutes[(size_t) i].store(false);
        stemSolos[(size_t) i].store(false);
    }
    for (int i = 0; i < numStems; ++i)
        stemProcessors.add(new StemProcessor(i));
}

StemPlayer::~StemPlayer()
{
    ++stemGeneration; // a running conversion gives up
    stemConverter.removeAllJobs(true, -1);
    {
        const juce::SpinLock::ScopedLockType lock(stemLock);
        stemsLoaded.store(false);
        stemBuffers.clear();
    }
    longestStemLength.store(0);
}

std::unique_ptr<juce::AudioBuffer<float>> StemPlayer::readStemFile(const juce::File& file, double rate,
                                                                   double& bufferRate)
{
    bufferRate = 0.0;
    const auto reader = createRegularFileReader(formatManager, file);
    if (reader == nullptr)
        return nullptr;
    if (!is_accepted_file_rate(reader->sampleRate))
    {
        customPrintf("Ignoring stem %s: its sample rate of %.0f Hz is outside %d to %d Hz\n",
                     file.getFileName().toRawUTF8(), reader->sampleRate, min_file_rate, max_file_rate);
        return nullptr;
    }
    const auto length = reader->lengthInSamples;
    if (length <= 0 || length > std::numeric_limits<int>::max() || reader->numChannels == 0)
        return std::make_unique<juce::AudioBuffer<float>>();
    auto buffer = std::make_unique<juce::AudioBuffer<float>>((int) reader->numChannels, (int) length);
    reader->read(buffer.get(), 0, (int) length, 0, true, true);
    bufferRate = reader->sampleRate;

    // Stems are played sample for sample; a stem written at another rate is
    // converted so that it keeps its pitch and stays in time.
    if (rate > 0.0 && reader->sampleRate > 0.0 && std::abs(reader->sampleRate - rate) > 0.5)
    {
        customPrintf("Converting stem %s from %.0f Hz to %.0f Hz\n", file.getFileName().toRawUTF8(), reader->sampleRate,
                     rate);
        if (auto converted = resampled(*buffer, reader->sampleRate, rate))
        {
            bufferRate = rate;
            return converted;
        }
        customPrintf("Cannot convert stem %s to %.0f Hz\n", file.getFileName().toRawUTF8(), rate);
    }
    return buffer;
}

void StemPlayer::loadStems(const juce::File& folder, const juce::StringArray& names)
{
    // Loads follow one another; the files are read without stemDataLock, so
    // saving the state or exporting never waits for a load's reading.
    const juce::ScopedLock loadGuard(stemLoadLock);
    if (folder.getFullPathName().isEmpty() || !folder.exists())
    {
        stemsLoaded.store(false);
        return;
    }
    // From here the audio thread plays nothing; blocks that already found the
    // flag set finish under stemLock before anything is replaced.
    stemsLoaded.store(false);

    juce::OwnedArray<juce::AudioBuffer<float>> loaded;
    std::array<double, numStems> rates {};
    juce::StringArray paths;
    juce::Array<float> startGains;
    const int count = juce::jmin(names.size(), numStems);
    for (int i = 0; i < count; ++i)
    {
        const auto& name = names[i];
        const auto wav = folder.getChildFile(name + ".wav");
        const auto flac = folder.getChildFile(name + ".flac");
        const auto chosen = wav.existsAsFile() ? wav : (flac.existsAsFile() ? flac : wav);
        paths.add(chosen.getFullPathName());

        // Read as written; the converter thread brings them to the host's rate.
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        if (chosen.existsAsFile())
            buffer = readStemFile(chosen, 0.0, rates[(size_t) i]);
        if (buffer == nullptr)
        {
            loaded.add(new juce::AudioBuffer<float>());
            startGains.add(1.0f);
            continue;
        }
        loaded.add(buffer.release());
        startGains.add(parameters.gain(i));
    }

    const juce::ScopedLock stemGuard(stemDataLock);
    installStems(loaded, rates, startGains);
    setStemLists(paths, names);
    scheduleStemConversion();
    // The old buffers go with `loaded`, after no block can read them.
}

void StemPlayer::restoreStems(const juce::Array<SavedStem>& stems)
{
    stemsLoaded.store(false);

    // Built aside and swapped in under stemLock, as a load does, so no block
    // reads a buffer while it is replaced.
    juce::OwnedArray<juce::AudioBuffer<float>> buffers;
    std::array<double, numStems> rates {};
    juce::StringArray paths, names;
    for (const auto& stem : stems)
    {
        const int index = stem.index;
        if (index < 0 || index >= numStems)
            continue;
        // Each stem at its own index; indexes without an entry stay empty.
        while (paths.size() <= index)
            paths.add({});
        while (names.size() <= index)
            names.add({});
        while (buffers.size() <= index)
            buffers.add(new juce::AudioBuffer<float>());
        paths.set(index, stem.name.isEmpty() ? juce::String() : stem.file.getFullPathName());
        names.set(index, stem.name);

        // Read as written; the converter thread brings them to the host's rate.
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        rates[(size_t) index] = 0.0;
        if (stem.name.isNotEmpty() && stem.file.existsAsFile())
            buffer = readStemFile(stem.file, 0.0, rates[(size_t) index]);
        if (buffer == nullptr)
            buffer = std::make_unique<juce::AudioBuffer<float>>();
        buffers.set(index, buffer.release(), true);

        const auto& preset = stem.presetFile;
        if (preset.isNotEmpty() && juce::File::isAbsolutePath(preset) && index < stemProcessors.size())
        {
            auto* chain = stemProcessors.getUnchecked(index);
            // The project keeps naming a preset that can't be read now (e.g. on a drive
            // that is not mounted), so the next save doesn't drop it.
            if (chain->loadKestrovaFile(juce::File(preset)) != 0)
                chain->replacementPresetPath = preset;
        }
    }

    juce::Array<float> startGains;
    for (int i = 0; i < buffers.size(); ++i)
        startGains.add(parameters.gain(i));
    const juce::ScopedLock stemGuard(stemDataLock);
    installStems(buffers, rates, startGains);
    setStemLists(paths, names);
    scheduleStemConversion();
    // The replaced buffers are released here, after no block can read them.
}

void StemPlayer::setStemLists(const juce::StringArray& paths, const juce::StringArray& names)
{
    const juce::ScopedLock lock(stemListLock);
    stemFilePaths = paths;
    stemNames = names;
}

StemPlayer::StemLists StemPlayer::copyStemLists() const
{
    const juce::ScopedLock lock(stemListLock);
    return { stemFilePaths, stemNames };
}

void StemPlayer::installStems(juce::OwnedArray<juce::AudioBuffer<float>>& buffers,
                              const std::array<double, numStems>& rates, const juce::Array<float>& startGains)
{
    juce::int64 longest = 0;
    for (const auto* buffer : buffers)
        longest = juce::jmax(longest, (juce::int64) buffer->getNumSamples());
    // Any conversion still running belongs to the stems replaced here.
    ++stemGeneration;

    const juce::SpinLock::ScopedLockType lock(stemLock);
    stemBuffers.swapWith(buffers);
    stemBufferRates = rates;
    longestStemLength.store(longest);
    stemsPlaybackRate.store(commonStemRate());
    for (int i = 0; i < startGains.size(); ++i)
    {
        if ((int) gainSmoothers.size() <= i)
            gainSmoothers.emplace_back();
        gainSmoothers[(size_t) i].setCurrentAndTargetValue(startGains[i]);
    }
}

double StemPlayer::commonStemRate() const noexcept
{
    double common = 0.0;
    for (int i = 0; i < juce::jmin(stemBuffers.size(), numStems); ++i)
    {
        if (stemBuffers.getUnchecked(i)->getNumSamples() == 0)
            continue;
        const double rate = stemBufferRates[(size_t) i];
        if (common == 0.0)
            common = rate;
        else if (std::abs(common - rate) > 0.5)
            return -1.0; // mixed: none plays until they are converted
    }
    return common;
}

bool StemPlayer::stemsNeedConversionTo(double rate) const noexcept
{
    for (int i = 0; i < juce::jmin(stemBuffers.size(), numStems); ++i)
        if (stemBuffers.getUnchecked(i)->getNumSamples() > 0 && std::abs(stemBufferRates[(size_t) i] - rate) > 0.5)
            return true;
    return false;
}

void StemPlayer::scheduleStemConversion()
{
    const double rate = preparedSampleRate;
    const juce::ScopedLock stemGuard(stemDataLock);
    if (rate <= 0.0 || !stemsNeedConversionTo(rate))
        return;
    const auto generation = ++stemGeneration;
    stemConverter.addJob([this, generation, rate] { convertStems(generation, rate); });
}

void StemPlayer::convertStems(juce::uint32 generation, double rate)
{
    // What to convert, taken under the lock; the work runs without it.
    juce::OwnedArray<juce::AudioBuffer<float>> sources;
    std::array<double, numStems> rates {};
    juce::StringArray paths;
    {
        const juce::ScopedLock stemGuard(stemDataLock);
        if (generation != stemGeneration.load())
            return;
        paths = copyStemLists().paths;
        rates = stemBufferRates;
        for (int i = 0; i < juce::jmin(stemBuffers.size(), numStems); ++i)
        {
            const auto* stem = stemBuffers.getUnchecked(i);
            const bool convert = stem->getNumSamples() > 0 && std::abs(rates[(size_t) i] - rate) > 0.5;
            sources.add(convert ? new juce::AudioBuffer<float>(*stem) : nullptr);
        }
    }

    juce::OwnedArray<juce::AudioBuffer<float>> converted;
    for (int i = 0; i < sources.size(); ++i)
    {
        if (generation != stemGeneration.load())
            return; // stems replaced or another rate asked for
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        if (const auto* source = sources.getUnchecked(i))
        {
            // From the file when it is still there (no second conversion of a
            // converted stem), otherwise from memory.
            const juce::File file(i < paths.size() && juce::File::isAbsolutePath(paths[i]) ? paths[i] : juce::String());
            double bufferRate = 0.0;
            if (file.existsAsFile())
                buffer = readStemFile(file, rate, bufferRate);
            if (buffer == nullptr || buffer->getNumSamples() == 0 || std::abs(bufferRate - rate) > 0.5)
            {
                customPrintf("Converting stem %d from %.0f Hz to %.0f Hz\n", i, rates[(size_t) i], rate);
                buffer = resampled(*source, rates[(size_t) i], rate);
            }
            if (buffer == nullptr)
                buffer = std::make_unique<juce::AudioBuffer<float>>(); // the converter refuses these rates
            rates[(size_t) i] = rate;
        }
        converted.add(buffer.release());
    }

    // Swapped in the way a load swaps: under stemDataLock, and under stemLock
    // against the audio thread.
    const juce::ScopedLock stemGuard(stemDataLock);
    if (generation != stemGeneration.load() || converted.size() != juce::jmin(stemBuffers.size(), numStems))
        return;
    juce::int64 longest = 0;
    {
        const juce::SpinLock::ScopedLockType lock(stemLock);
        for (int i = 0; i < converted.size(); ++i)
        {
            if (auto* fresh = converted.getUnchecked(i))
            {
                auto* previous = stemBuffers.getUnchecked(i);
                stemBuffers.set(i, fresh, false);
                converted.set(i, previous, false);
            }
            longest = juce::jmax(longest, (juce::int64) stemBuffers.getUnchecked(i)->getNumSamples());
        }
        stemBufferRates = rates;
        longestStemLength.store(longest);
        stemsPlaybackRate.store(commonStemRate());
    }
    // The replaced buffers go with `converted`, outside the locks.
}

bool StemPlayer::waitForStemConversion(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, timeoutMs);
    while (stemConverter.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}

bool StemPlayer::stemsPlayableAt(double rate) const noexcept
{
    return std::abs(stemsPlaybackRate.load() - rate) <= 0.5;
}

std::unique_ptr<StemProcessor> StemPlayer::makeExportChain(int stem, double rate)
{
    auto chain = stemrender::makeRenderChain(*stemProcessors.getUnchecked(stem), rate);
    // Parameters changed since the last block (or with no block played at all)
    // count as they will once playback takes them.
    parameters.handTo(stem, *chain, false);
    return chain;
}
