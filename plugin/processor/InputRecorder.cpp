#include "processor/InputRecorder.h"

#include "processor/CustomPrintf.h"

#include <cmath>

namespace
{
constexpr int recordingStreamBufferBytes = 16384;
constexpr int recordingWriterBufferSamples = 32768;
constexpr int recordingBitDepth = 16;
}

InputRecorder::InputRecorder(juce::AudioFormatManager& formats) : formatManager(formats)
{
    backgroundThread.startThread(juce::Thread::Priority::normal);
}

InputRecorder::~InputRecorder()
{
    backgroundThread.stopThread(1000);
    const juce::ScopedLock lock(writerLock);
    finishRecordingLocked();
}

void InputRecorder::prepare(int inputChannels, int samplesPerBlock)
{
    if (liveInputBuffer.getNumChannels() != inputChannels || liveInputBuffer.getNumSamples() != liveInputCapacity)
        liveInputBuffer.setSize(inputChannels, liveInputCapacity, false, true, false);
    pendingInputBlock.setSize(juce::jmax(1, inputChannels), samplesPerBlock, false, true, false);
}

void InputRecorder::writePendingInputLocked(int numSamples) noexcept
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

void InputRecorder::finishRecordingLocked() noexcept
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

juce::Result InputRecorder::setRecordReady(bool armed, const juce::File& file, int channels, double sampleRate)
{
    const juce::ScopedLock lock(writerLock);

    // A new arming or a disarm ends whatever recording runs, with its last block.
    recordArmed.store(false);
    if (threadedWriter != nullptr)
        finishRecordingLocked();
    if (!armed)
        return juce::Result::ok();

    lastRecordingFile = file;
    if (file.getFullPathName().isEmpty())
        return juce::Result::fail("no file");
    auto* format = formatManager.findFormatForFileExtension(file.getFileExtension());
    if (format == nullptr)
        return juce::Result::fail("no audio format for the file's extension");
    auto stream = std::make_unique<juce::FileOutputStream>(file, recordingStreamBufferBytes);
    if (!stream->openedOk())
        return juce::Result::fail("the file cannot be opened");
    // An existing file is started anew, never appended to.
    if (!stream->setPosition(0) || stream->truncate().failed())
        return juce::Result::fail("the file cannot be emptied");

    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, (unsigned int) channels, recordingBitDepth, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail("the format gives no writer");
    stream.release(); // owned by the writer from here on

    threadedWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(writer.release(), backgroundThread,
                                                                               recordingWriterBufferSamples);
    recordingChannelCount = channels;
    hasPendingInput = false;
    recordArmed.store(true);
    return juce::Result::ok();
}

void InputRecorder::abandonRecording()
{
    const juce::ScopedLock lock(writerLock);
    threadedWriter.reset();
    isRecording = false;
}

bool InputRecorder::startRecording(juce::int64 pos) noexcept
{
    // The message thread may be arming or disarming right now; the start then
    // waits for the next block, so it never pairs with a writer being replaced.
    const juce::ScopedTryLock lock(writerLock);
    if (!lock.isLocked() || !recordArmed.load() || threadedWriter == nullptr)
        return false;

    isRecording.store(true);
    recordingStartSample.store(pos);
    recordArmed.store(false);
    hasPendingInput = false;

    liveInputFifo.reset();
    liveInputBuffer.clear();
    return true;
}

void InputRecorder::stopRecording() noexcept
{
    const juce::ScopedLock lock(writerLock);
    finishRecordingLocked();
}

void InputRecorder::writeRecordingBlock(const juce::AudioBuffer<float>& inputView, juce::int64 pos) noexcept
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

void InputRecorder::appendToLiveInput(const juce::AudioBuffer<float>& mainView) noexcept
{
    const int n = mainView.getNumSamples();
    int start1, size1, start2, size2;
    liveInputFifo.prepareToWrite(n, start1, size1, start2, size2);
    const int channels = juce::jmin(liveInputBuffer.getNumChannels(), mainView.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        if (size1 > 0)
            liveInputBuffer.copyFrom(c, start1, mainView, c, 0, size1);
        if (size2 > 0)
            liveInputBuffer.copyFrom(c, start2, mainView, c, size1, size2);
    }
    liveInputFifo.finishedWrite(size1 + size2);
}

void InputRecorder::rescaleTimelineTo(double rate)
{
    // The host counts its timeline at the new rate: the stems' start moves with it.
    if (timelineRate > 0.0 && std::abs(timelineRate - rate) > 0.5)
    {
        const auto scaled = (juce::int64) std::llround((double) recordingStartSample.load() * rate / timelineRate);
        customPrintf("RecordingStartSample %lld at %.0f Hz is %lld at %.0f Hz\n",
                     (long long) recordingStartSample.load(), timelineRate, (long long) scaled, rate);
        recordingStartSample.store(scaled);
    }
    timelineRate = rate;
}

void InputRecorder::restoreStart(juce::int64 start, double rate)
{
    recordingStartSample.store(start);
    // Saved at the rate the host ran at; the host restores at that rate (and
    // an unprepared processor takes it as the first prepared rate).
    timelineRate = rate;
}
