#include "processor/PexoraAudioProcessor.h"

#include "platform/PlatformPaths.h"

// Project folders and loading the stem files into memory.

namespace
{
juce::String newProjectFolderName()
{
    // The framework's UUID is random version 4; its text form is 32 lower-case hex digits.
    return juce::Uuid().toString().toLowerCase();
}

// Converts every channel from one rate to another with a windowed-sinc interpolator.
std::unique_ptr<juce::AudioBuffer<float>> resampled(const juce::AudioBuffer<float>& source, double fromRate, double toRate)
{
    const double ratio = fromRate / toRate;
    const int outLength = (int) std::ceil(source.getNumSamples() / ratio);
    auto out = std::make_unique<juce::AudioBuffer<float>>(source.getNumChannels(), outLength);
    out->clear();
    // Trailing silence lets the interpolator's window run out over the end.
    const int padding = 256;
    juce::AudioBuffer<float> padded(1, source.getNumSamples() + padding);
    for (int c = 0; c < source.getNumChannels(); ++c)
    {
        padded.clear();
        padded.copyFrom(0, 0, source, c, 0, source.getNumSamples());
        juce::WindowedSincInterpolator interpolator;
        interpolator.process(ratio, padded.getReadPointer(0), out->getWritePointer(c), outLength, padded.getNumSamples(), 0);
    }
    return out;
}
}

void PexoraAudioProcessor::create_audio_folder()
{
    const auto root = getRootFolder();
    platform::createPrivateFolder(root);
    const bool perProject = appProperties.getUserSettings()->getBoolValue("saveStemsPerProject", true);

    if (! perProject)
    {
        const auto cache = root.getChildFile("cache");
        platform::createPrivateFolder(cache);
        inputFolder = cache.getChildFile("input");
        platform::createPrivateFolder(inputFolder);
        stemsFolder = cache.getChildFile("stems");
        platform::createPrivateFolder(stemsFolder);
    }
    else
    {
        platform::createPrivateFolder(root.getChildFile("Audio"));
        juce::File project;
        if (stemsFolder.getFullPathName().isEmpty())
        {
            if (uniqueAudioFolderName.isEmpty())
                uniqueAudioFolderName = newProjectFolderName();
            project = root.getChildFile("Audio").getChildFile(uniqueAudioFolderName);
            platform::createPrivateFolder(project);
        }
        else
        {
            project = stemsFolder.getParentDirectory();
            uniqueAudioFolderName = project.getFileName();
        }
        inputFolder = project.getChildFile("input");
        platform::createPrivateFolder(inputFolder);
        stemsFolder = project.getChildFile("stems");
        platform::createPrivateFolder(stemsFolder);
    }
    inputAudioFile = inputFolder.getChildFile("input.flac");
}

juce::File PexoraAudioProcessor::storedInputIn(const juce::File& folder)
{
    const auto recording = folder.getChildFile("input.flac");
    if (recording.existsAsFile() || folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return recording;
    auto files = folder.findChildFiles(juce::File::findFiles, false);
    files.sort();
    const juce::StringArray audio { ".wav", ".mp3", ".aiff", ".aif", ".flac" };
    for (const auto& file : files)
        if (audio.contains(file.getFileExtension().toLowerCase()) && ! file.isSymbolicLink() && ! file.isHidden())
            return file;
    return recording;
}

std::unique_ptr<juce::AudioBuffer<float>> PexoraAudioProcessor::readStemFile(const juce::File& file, double rate)
{
    std::unique_ptr<juce::AudioFormatReader> reader(formatManager.createReaderFor(file));
    if (reader == nullptr)
        return nullptr;
    const auto length = reader->lengthInSamples;
    if (length <= 0 || length > std::numeric_limits<int>::max() || reader->numChannels == 0)
        return std::make_unique<juce::AudioBuffer<float>>();
    auto buffer = std::make_unique<juce::AudioBuffer<float>>((int) reader->numChannels, (int) length);
    reader->read(buffer.get(), 0, (int) length, 0, true, true);

    // Stems are played sample for sample; a stem written at another rate is
    // converted here so that it keeps its pitch and stays in time.
    if (rate > 0.0 && reader->sampleRate > 0.0 && std::abs(reader->sampleRate - rate) > 0.5)
    {
        customPrintf("Converting stem %s from %.0f Hz to %.0f Hz\n", file.getFileName().toRawUTF8(), reader->sampleRate, rate);
        return resampled(*buffer, reader->sampleRate, rate);
    }
    return buffer;
}

void PexoraAudioProcessor::loadStems(const juce::File& folder, const juce::StringArray& names)
{
    const juce::ScopedLock stemGuard(stemDataLock);
    if (folder.getFullPathName().isEmpty() || ! folder.exists())
    {
        stemsLoaded.store(false);
        return;
    }
    // From here the audio thread plays nothing; blocks that already found the
    // flag set finish under stemLock before anything is replaced.
    stemsLoaded.store(false);

    const double rate = getPreparedSampleRate();
    juce::OwnedArray<juce::AudioBuffer<float>> loaded;
    juce::StringArray paths;
    juce::Array<float> startGains;
    juce::int64 longest = 0;
    const int count = juce::jmin(names.size(), numStems);
    for (int i = 0; i < count; ++i)
    {
        const auto& name = names[i];
        const auto wav = folder.getChildFile(name + ".wav");
        const auto flac = folder.getChildFile(name + ".flac");
        const auto chosen = wav.existsAsFile() ? wav : (flac.existsAsFile() ? flac : wav);
        paths.add(chosen.getFullPathName());

        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        if (chosen.existsAsFile())
            buffer = readStemFile(chosen, rate);
        if (buffer == nullptr)
        {
            loaded.add(new juce::AudioBuffer<float>());
            startGains.add(1.0f);
            continue;
        }
        longest = juce::jmax(longest, (juce::int64) buffer->getNumSamples());
        loaded.add(buffer.release());
        startGains.add(stemParameters[(size_t) i].gain->load());
    }

    {
        const juce::SpinLock::ScopedLockType lock(stemLock);
        stemBuffers.swapWith(loaded);
        longestStemLength.store(longest);
        loadedStemsSampleRate = rate;
        for (int i = 0; i < startGains.size(); ++i)
        {
            if ((int) gainSmoothers.size() <= i)
                gainSmoothers.emplace_back();
            gainSmoothers[(size_t) i].setCurrentAndTargetValue(startGains[i]);
        }
    }
    {
        const juce::ScopedLock lock(stemListLock);
        stemFilePaths = paths;
        stemNames = names;
    }
    // The old buffers go here, outside the lock and after no block can read them.
}

PexoraAudioProcessor::StemLists PexoraAudioProcessor::copyStemLists() const
{
    const juce::ScopedLock lock(stemListLock);
    return { stemFilePaths, stemNames };
}

void PexoraAudioProcessor::convertLoadedStemsTo(double rate)
{
    if (rate <= 0.0 || std::abs(loadedStemsSampleRate - rate) <= 0.5 || stemBuffers.isEmpty())
        return;
    const auto paths = copyStemLists().paths;

    // Built aside; a stem whose file is gone keeps what it had.
    juce::OwnedArray<juce::AudioBuffer<float>> converted;
    for (int i = 0; i < stemBuffers.size(); ++i)
    {
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        const juce::File file(i < paths.size() && juce::File::isAbsolutePath(paths[i]) ? paths[i] : juce::String());
        if (stemBuffers[i]->getNumSamples() > 0 && file.existsAsFile())
            buffer = readStemFile(file, rate);
        converted.add(buffer != nullptr ? buffer.release() : nullptr);
    }

    {
        const juce::SpinLock::ScopedLockType lock(stemLock);
        juce::int64 longest = 0;
        for (int i = 0; i < stemBuffers.size(); ++i)
        {
            if (auto* fresh = converted.getUnchecked(i))
            {
                auto* previous = stemBuffers.getUnchecked(i);
                stemBuffers.set(i, fresh, false);
                converted.set(i, previous, false);
            }
            longest = juce::jmax(longest, (juce::int64) stemBuffers.getUnchecked(i)->getNumSamples());
        }
        longestStemLength.store(longest);
        loadedStemsSampleRate = rate;
    }
    // The replaced buffers go with `converted`, outside the lock.
}
