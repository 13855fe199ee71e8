/*
 * Writes or copies a file by way of a hidden temporary file next to the target and reports
 * problems as a juce::Result that names the target. Both public functions check the folder, fill
 * the temporary file, verify it and end in moveIntoPlace, the one step that touches the target.
 * The TemporaryFile object deletes its file when it goes out of scope, so an early return needs no
 * cleanup of its own.
 */
#include "processor/AtomicFileWriter.h"

#include "platform/RegularFile.h"

namespace atomicfile
{
namespace
{
constexpr int outputStreamBufferBytes = 32768;

juce::Result failure(const juce::File& target, const juce::String& reason)
{
    return juce::Result::fail(target.getFullPathName() + ": " + reason);
}

juce::Result moveIntoPlace(const juce::TemporaryFile& temp, const juce::File& target)
{
    if (target.isDirectory())
        return failure(target, "a folder of that name is in the way");
    if (!temp.overwriteTargetFileWithTemporary())
        return failure(target, "the finished file could not be renamed to its name");
    return juce::Result::ok();
}
}

juce::Result writeAudio(const juce::File& target, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio,
                        double sampleRate, int bitsPerSample)
{
    if (!target.getParentDirectory().isDirectory())
        return failure(target, "the folder does not exist");
    // Declared outside the inner block so that the file outlives its writer: it is closed before
    // it is read back, renamed or, after an error, deleted.
    const juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temp.getFile(), outputStreamBufferBytes);
        if (!stream->openedOk())
            return failure(target, "the file cannot be created");
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
        // On failure createWriterFor leaves the stream with the caller, so the unique_ptr must
        // keep it until a writer exists. Releasing it earlier would leak it here; keeping it later
        // would delete it twice.
        if (writer == nullptr)
            return failure(target, "the format gives no writer for this audio");
        stream.release(); // owned by the writer
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
            return failure(target, "writing the audio failed");
    }

    // The writer is closed: the file must read back whole.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(temp.getFile()), true));
    // Closing the writer returns no error, so a write that failed at that point shows up only
    // here. For 48000 stereo samples, the reader must report exactly 48000 samples and 2 channels.
    if (reader == nullptr || reader->lengthInSamples != audio.getNumSamples()
        || (int) reader->numChannels != audio.getNumChannels())
        return failure(target, "the written file is incomplete");
    // Closes the temporary file first, since some systems refuse to rename a file that is still
    // open.
    reader.reset();
    return moveIntoPlace(temp, target);
}

juce::Result copyFile(const juce::File& source, const juce::File& target)
{
    if (!source.existsAsFile())
        return failure(target, "the source file " + source.getFullPathName() + " is missing");
    // Copying a FIFO or a device would block or never end.
    if (!platform::RegularFile::open(source.getFullPathName().toStdString()).isOpen())
        return failure(target, "the source file " + source.getFullPathName() + " is not a regular file");
    if (!target.getParentDirectory().isDirectory())
        return failure(target, "the folder does not exist");
    const juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    // Comparing the sizes turns a short copy into a failure while the target is still untouched.
    if (!source.copyFileTo(temp.getFile()) || temp.getFile().getSize() != source.getSize())
        return failure(target, "copying " + source.getFullPathName() + " failed");
    return moveIntoPlace(temp, target);
}
}
