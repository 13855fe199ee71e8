#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

// Recording of the host input into a file while the host plays, and the
// latency-delayed input the editor's live waveform reads. The audio thread
// writes each input block one block late (once the next block shows how far
// the host advanced) into a threaded writer whose disk work runs on
// backgroundThread.
//
// writerLock guards threadedWriter and the pending block: the audio thread
// only tries it for a block's write and for the start, and waits for it only
// at the transport stop; arming and disarming hold it for the whole call.
class InputRecorder
{
public:
    explicit InputRecorder(juce::AudioFormatManager& formats);
    // Stops the writer's thread, then ends a running recording.
    ~InputRecorder();

    // Sizes the live input ring and the pending block (not on the audio thread).
    void prepare(int inputChannels, int samplesPerBlock);

    // Arms (true, target file) or disarms (false) the recording. A running
    // recording ends first, with its last block. Fails naming the reason when
    // the file cannot be written: recording then stays off.
    juce::Result setRecordReady(bool armed, const juce::File& file, int channels, double sampleRate);
    // Drops the writer without its pending block (a job takes the file over).
    void abandonRecording();

    // Audio thread.
    // Starts an armed recording at pos; true when it started.
    bool startRecording(juce::int64 pos) noexcept;
    void stopRecording() noexcept;
    void writeRecordingBlock(const juce::AudioBuffer<float>& inputView, juce::int64 pos) noexcept;
    void appendToLiveInput(const juce::AudioBuffer<float>& mainView) noexcept;

    // Keeps recordingStartSample at the same place of the host's timeline when
    // the host changes its rate.
    void rescaleTimelineTo(double rate);
    // A start position restored from a project, counted at rate (0 unknown).
    void restoreStart(juce::int64 start, double rate);

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> threadedWriter;
    juce::TimeSliceThread backgroundThread { "Audio Recorder Thread" };
    juce::CriticalSection writerLock;
    std::atomic<bool> isRecording { false };
    juce::AudioBuffer<float> pendingInputBlock;
    juce::int64 pendingInputPosition = -1;
    bool hasPendingInput = false;
    juce::AbstractFifo liveInputFifo { 480000 };
    juce::AudioBuffer<float> liveInputBuffer;
    int liveInputCapacity = 480000;
    std::atomic<juce::int64> recordingStartSample { 0 };
    std::atomic<bool> recordArmed { false };
    juce::File lastRecordingFile;

private:
    void writePendingInputLocked(int numSamples) noexcept;
    void finishRecordingLocked() noexcept;

    juce::AudioFormatManager& formatManager;
    int recordingChannelCount = 0; // channels of the running recording's writer
    double timelineRate = 0.0;     // rate recordingStartSample counts at; 0 unknown
};
