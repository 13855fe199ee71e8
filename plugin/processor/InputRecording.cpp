#include "processor/PexoraAudioProcessor.h"

// Recording of the host input. Minimal placeholder: arming and the
// transport-driven start and stop, without writing a file yet.

void PexoraAudioProcessor::setRecordReady(bool armed, const juce::File& file)
{
    const juce::ScopedLock lock(writerLock);
    recordArmed.store(armed);
    if (armed)
        lastRecordingFile = file;
    else if (threadedWriter != nullptr)
    {
        threadedWriter.reset();
        isRecording.store(false);
    }
}

void PexoraAudioProcessor::startRecording(juce::int64 pos) noexcept
{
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
    threadedWriter.reset();
    isRecording.store(false);
}

void PexoraAudioProcessor::writeRecordingBlock(const juce::AudioBuffer<float>&, juce::int64) noexcept {}
