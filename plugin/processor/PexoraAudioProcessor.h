#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/CustomPrintf.h"
#include "processor/HostState.h"
#include "processor/InputRecorder.h"
#include "processor/ParameterLayout.h"
#include "processor/ProjectFolders.h"
#include "processor/StemExport.h"
#include "processor/StemPlayer.h"
#include "processor/UserSettings.h"

#include <atomic>

// The plug-in's audio processor: the framework's adapter over the parts it
// owns (user settings, project folders, stem player, input recorder, host
// state, export): buses, parameters, block processing and the state hooks.
// The members the editor and the job driver use keep their names here and
// refer into the parts; the processor never calls the editor.
class PexoraAudioProcessor : public juce::AudioProcessor, public juce::ChangeBroadcaster
{
public:
    PexoraAudioProcessor();
    ~PexoraAudioProcessor() override;

    const juce::String getName() const override { return "Vorami"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    // With the editor, in PluginEntry.cpp.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // User setting "AutomaticBleedReduction" (default true).
    bool getAutoBleed() { return settings.automaticBleedReduction(); }
    // Chooses, creates and points the processor at the project's input and stems folders.
    void create_audio_folder() { folders.create_audio_folder(); }
    // Reads the named stem files of a folder into memory; see StemPlayer.
    void loadStems(const juce::File& folder, const juce::StringArray& names) { player.loadStems(folder, names); }
    // Arms (true, target file) or disarms (false) the recording of the host input.
    // A running recording ends first, with its last block. False (logged and
    // shown) when the file cannot be written: recording then stays off.
    bool setRecordReady(bool armed, const juce::File& file);
    // Writes the stems (raw or processed) and an optional mixdown into folder.
    // Fails (logged and shown) naming every file that could not be written.
    juce::Result exportAudio(const juce::File& folder);

    // Reported latency at a sample rate: largest gate look-ahead plus the replacement latency.
    static int latencyFor(double sampleRate) noexcept;

    // The parts, for the editor's panels and the job client.
    UserSettings& userSettings() noexcept { return settings; }
    ProjectFolders& projectFolders() noexcept { return folders; }
    StemPlayer& stemPlayer() noexcept { return player; }
    InputRecorder& inputRecorder() noexcept { return recorder; }
    HostState& hostState() noexcept { return state; }

private:
    // Crash reporting runs from before the first part is made until after the last has gone.
    struct CrashReporting
    {
        CrashReporting();
        ~CrashReporting();
    };
    CrashReporting crashReporting;

public:
    juce::AudioProcessorValueTreeState parameterTree;
    juce::AudioFormatManager formatManager;

private:
    UserSettings settings;
    ProjectFolders folders;
    StemPlayer player;
    InputRecorder recorder;
    HostState state { parameterTree, folders, player, recorder };
    StemExport stemExport { settings, folders, player, formatManager };

public:
    // ---- The members the editor and the job driver use, by their names ----
    // Transport, followed by the audio thread.
    // The window clears wasPlaying when it stops a recording.
    std::atomic<bool> wasPlaying { false };
    std::atomic<bool> isPlaying { false };
    std::atomic<juce::int64> currentHostPosition { 0 };

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter>& threadedWriter = recorder.threadedWriter;
    juce::TimeSliceThread& backgroundThread = recorder.backgroundThread;
    juce::CriticalSection& writerLock = recorder.writerLock;
    std::atomic<bool>& isRecording = recorder.isRecording;
    juce::AudioBuffer<float>& pendingInputBlock = recorder.pendingInputBlock;
    juce::int64& pendingInputPosition = recorder.pendingInputPosition;
    bool& hasPendingInput = recorder.hasPendingInput;
    juce::AbstractFifo& liveInputFifo = recorder.liveInputFifo;
    juce::AudioBuffer<float>& liveInputBuffer = recorder.liveInputBuffer;
    int& liveInputCapacity = recorder.liveInputCapacity;
    std::atomic<juce::int64>& recordingStartSample = recorder.recordingStartSample;
    std::atomic<bool>& recordArmed = recorder.recordArmed;
    juce::File& lastRecordingFile = recorder.lastRecordingFile;

    std::atomic<bool>& stemsLoaded = player.stemsLoaded;
    juce::OwnedArray<StemProcessor>& stemProcessors = player.stemProcessors;
    std::array<std::atomic<float>, numStems>& stemGains = player.stemGains;
    std::array<std::atomic<bool>, numStems>& stemMutes = player.stemMutes;
    std::array<std::atomic<bool>, numStems>& stemSolos = player.stemSolos;
    juce::OwnedArray<juce::AudioBuffer<float>>& stemBuffers = player.stemBuffers;
    juce::StringArray& stemFilePaths = player.stemFilePaths;
    std::atomic<juce::int64>& longestStemLength = player.longestStemLength;
    juce::StringArray& stemNames = player.stemNames;
    std::array<DelayProcessor, StemPlayer::numDelayProcessors>& delayProcessors = player.delayProcessors;
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>>& gainSmoothers = player.gainSmoothers;
    std::vector<std::atomic<float>>& stemPeaks = player.stemPeaks;

    juce::File& inputAudioFile = folders.inputAudioFile;
    juce::String& uniqueAudioFolderName = folders.uniqueAudioFolderName;
    juce::File& stemsFolder = folders.stemsFolder;
    juce::File& inputFolder = folders.inputFolder;

    juce::ApplicationProperties& appProperties = settings.properties();

    int& editorWidth = state.editorWidth;
    int& editorHeight = state.editorHeight;
    std::atomic<bool>& audioProcessed = state.audioProcessed;
    juce::String& separationMode = state.separationMode;
    juce::String& lastProcessedMode = state.lastProcessedMode;

private:
    static BusesProperties makeBusesProperties();

    // Rate given to the last prepareToPlay (the framework's rate before that).
    double getPreparedSampleRate() const noexcept;
    juce::int64 readHostPosition() noexcept;
    // One piece of a host block, at most the prepared size; its MIDI goes to
    // the host's buffer from midiOffset on.
    void processPiece(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::int64 pos, int midiOffset,
                      bool playing) noexcept;

    int preparedBlockSize = 0;
};
