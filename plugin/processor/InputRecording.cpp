#include "processor/PexoraAudioProcessor.h"

#include "processor/UserAlert.h"

// Recording of the host input into a file while the host plays. The audio
// thread writes each input block one block late (once the next block shows
// how far the host advanced) into a threaded writer whose disk work runs on
// backgroundThread.
//
// writerLock guards threadedWriter and the pending block: the audio thread
// only tries it for a block's write and for the start, and waits for it only
// at the transport stop; setRecordReady holds it for the whole call.

namespace
{
constexpr int recordingStreamBufferBytes = 16384;
constexpr int recordingWriterBufferSamples = 32768;
constexpr int recordingBitDepth = 16;
}

void PexoraAudioProcessor::writePendingInputLocked(int numSamples) noexcept
{
    const int channels = pendingInputBlock.getNumChannels();
    const int available = pendingInputBlock.getNumSamples();
    if (threadedWriter == nullptr || !hasPendingInput || channels == 0 || numSamples <= 0 || available <= 0)
        return;
    numSamples = juce::jmin(numSamples, available);

    // The writer takes exactly its own channel count; a block with fewer
    // channels repeats its last one rather than reading past its end.
    constexpr int maxChannels = 32;
    const float* data[maxChannels] = {};
    const int writerChannels = juce::jlimit(0, maxChannels, recordingChannelCount);
    for (int c = 0; c < writerChannels; ++c)
        data[c] = pendingInputBlock.getReadPointer(juce::jmin(c, channels - 1), available - numSamples);
    if (writerChannels > 0)
        threadedWriter->write(data, numSamples);
}

void PexoraAudioProcessor::finishRecordingLocked() noexcept
{
    // Nothing follows the pending block any more: it goes in whole, so the
    // file ends with the last block that was recorded.
    if (threadedWriter != nullptr && isRecording.load())
        writePendingInputLocked(pendingInputBlock.getNumSamples());
    hasPendingInput = false;
    // Deleting the writer writes what it still buffers and closes the file.
    threadedWriter.reset();
    recordingChannelCount = 0;
    isRecording.store(false);
}

bool PexoraAudioProcessor::setRecordReady(bool armed, const juce::File& file)
{
    const juce::ScopedLock lock(writerLock);

    // A new arming or a disarm ends whatever recording runs, with its last block.
    recordArmed.store(false);
    if (threadedWriter != nullptr)
        finishRecordingLocked();
    if (!armed)
        return true;

    lastRecordingFile = file;
    const auto fail = [this, &file](const char* reason) {
        customPrintf("Recording could not be armed (%s): %s\n", reason, file.getFullPathName().toRawUTF8());
        if (getActiveEditor() != nullptr)
            showUserAlert("Recording", juce::String("The recording could not be started: ") + reason + ".\n"
                                           + file.getFullPathName());
        return false;
    };

    if (file.getFullPathName().isEmpty())
        return fail("no file");
    auto* format = formatManager.findFormatForFileExtension(file.getFileExtension());
    if (format == nullptr)
        return fail("no audio format for the file's extension");
    auto stream = std::make_unique<juce::FileOutputStream>(file, recordingStreamBufferBytes);
    if (!stream->openedOk())
        return fail("the file cannot be opened");
    // An existing file is started anew, never appended to.
    if (!stream->setPosition(0) || stream->truncate().failed())
        return fail("the file cannot be emptied");

    const int channels = getTotalNumInputChannels();
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, (unsigned int) channels, recordingBitDepth, {}, 0));
    if (writer == nullptr)
        return fail("the format gives no writer");
    stream.release(); // owned by the writer from here on

    threadedWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(writer.release(), backgroundThread,
                                                                               recordingWriterBufferSamples);
    recordingChannelCount = channels;
    hasPendingInput = false;
    recordArmed.store(true);
    return true;
}

void PexoraAudioProcessor::startRecording(juce::int64 pos) noexcept
{
    // The message thread may be arming or disarming right now; the start then
    // waits for the next block, so it never pairs with a writer being replaced.
    const juce::ScopedTryLock lock(writerLock);
    if (!lock.isLocked() || !recordArmed.load() || threadedWriter == nullptr)
        return;

    isRecording.store(true);
    recordingStartSample.store(pos);
    recordArmed.store(false);
    hasPendingInput = false;

    liveInputFifo.reset();
    liveInputBuffer.clear();
    delayProcessors[0].clear();
}

void PexoraAudioProcessor::stopRecording() noexcept
{
    const juce::ScopedLock lock(writerLock);
    finishRecordingLocked();
}

void PexoraAudioProcessor::writeRecordingBlock(const juce::AudioBuffer<float>& inputView, juce::int64 pos) noexcept
{
    // Skipped while the message thread arms or disarms (it ends the recording then).
    const juce::ScopedTryLock lock(writerLock);
    if (!lock.isLocked())
        return;

    if (hasPendingInput)
    {
        const juce::int64 advance = pos - pendingInputPosition;
        // The host went back or repeated a position: the pending block is dropped.
        if (advance > 0)
            writePendingInputLocked((int) juce::jmin(advance, (juce::int64) pendingInputBlock.getNumSamples()));
    }

    const int channels = inputView.getNumChannels();
    const int n = inputView.getNumSamples();
    // Allocated at preparation for the prepared block; this only re-points
    // within it (a host block beyond the prepared size is the only reason to grow).
    pendingInputBlock.setSize(channels, n, false, false, true);
    for (int c = 0; c < channels; ++c)
        pendingInputBlock.copyFrom(c, 0, inputView, c, 0, n);
    pendingInputPosition = pos;
    hasPendingInput = channels > 0 && n > 0;
}
