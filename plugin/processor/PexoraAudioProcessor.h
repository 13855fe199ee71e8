#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/CustomPrintf.h"
#include "processor/DelayProcessor.h"
#include "processor/ParameterLayout.h"
#include "processor/StemProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The plug-in's audio processor: buses, parameters, the seven stem chains,
// the loaded stems, recording, settings and project folders. The editor and
// the job driver read and write the public members directly; the processor
// never calls the editor.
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
    bool getAutoBleed();

    // Chooses, creates and points the processor at the project's input and stems folders.
    void create_audio_folder();

    // Reads the named stem files of a folder into memory. Never sets stemsLoaded;
    // the caller does once the whole load is done. Not on the audio thread.
    void loadStems(const juce::File& folder, const juce::StringArray& names);

    // Arms (true, target file) or disarms (false) the recording of the host input.
    // A running recording ends first, with its last block. False (logged and
    // shown) when the file cannot be written: recording then stays off.
    bool setRecordReady(bool armed, const juce::File& file);

    // Writes the stems (raw or processed) and an optional mixdown into folder.
    // Fails (logged and shown) naming every file that could not be written.
    juce::Result exportAudio(const juce::File& folder);

    // The real path of a stems location read from a project file when it is a
    // "stems" folder of this plug-in's project layout; otherwise none.
    static juce::File ownStemsFolder(const juce::String& location);
    // The job input kept in a project's input folder: the recording
    // "input.flac", else the loaded file copied there under its own name
    // (which exports are named after); "input.flac" when there is none.
    static juce::File storedInputIn(const juce::File& inputFolder);

    // Root of the project folders: "Pexora" in the user's application-support folder.
    static juce::File getRootFolder();

    // Rate given to the last prepareToPlay (the framework's rate before that).
    double getPreparedSampleRate() const noexcept
    {
        const double prepared = preparedSampleRate.load();
        return prepared > 0.0 ? prepared : getSampleRate();
    }

    // Reported latency at a sample rate: largest gate look-ahead plus the replacement latency.
    static int latencyFor(double sampleRate) noexcept;

    static constexpr int numStemProcessors = numStems;
    static constexpr int numDelayProcessors = 8;

    // ---- Members shared with the editor and the job driver ----
    juce::AudioProcessorValueTreeState parameterTree;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> threadedWriter;
    juce::TimeSliceThread backgroundThread { "Audio Recorder Thread" };
    juce::CriticalSection writerLock;
    std::atomic<bool> isRecording { false };
    std::atomic<bool> stemsLoaded { false };
    juce::AudioBuffer<float> pendingInputBlock;
    juce::int64 pendingInputPosition = -1;
    bool hasPendingInput = false;
    juce::AbstractFifo liveInputFifo { 480000 };
    juce::AudioBuffer<float> liveInputBuffer;
    int liveInputCapacity = 480000;
    std::atomic<juce::int64> currentHostPosition { 0 };
    juce::File inputAudioFile;
    juce::OwnedArray<StemProcessor> stemProcessors;
    int editorWidth = 800;
    int editorHeight = 630;
    juce::ApplicationProperties appProperties;
    juce::String uniqueAudioFolderName;
    std::atomic<bool> audioProcessed { false };
    juce::File stemsFolder;
    juce::File inputFolder;
    bool wasPlaying = false;
    std::atomic<bool> isPlaying { false };
    std::array<std::atomic<float>, numStems> stemGains;
    std::array<std::atomic<bool>, numStems> stemMutes;
    std::array<std::atomic<bool>, numStems> stemSolos;
    juce::OwnedArray<juce::AudioBuffer<float>> stemBuffers;
    juce::StringArray stemFilePaths;
    std::atomic<juce::int64> longestStemLength { 0 };
    juce::AudioFormatManager formatManager;
    juce::String separationMode { "Full Mix" };
    juce::String lastProcessedMode { "Full Mix" };
    juce::StringArray stemNames;
    std::atomic<juce::int64> recordingStartSample { 0 };
    std::atomic<bool> recordArmed { false };
    juce::File lastRecordingFile;
    std::array<DelayProcessor, numDelayProcessors> delayProcessors;
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>> gainSmoothers;
    std::vector<std::atomic<float>> stemPeaks;

    // Held by the audio thread (try-enter only) while it reads stemBuffers,
    // longestStemLength and gainSmoothers; loadStems and offline renders hold
    // it while they replace or use those, so the audio thread never reads a
    // buffer being replaced and never waits.
    juce::SpinLock stemLock;

    // Guards stemFilePaths and stemNames, which a stem load on the job
    // driver's thread replaces while the message thread may save the state or export.
    juce::CriticalSection stemListLock;

    // stemFilePaths and stemNames as one consistent pair, copied under stemListLock.
    struct StemLists
    {
        juce::StringArray paths, names;
    };
    StemLists copyStemLists() const;

    // Held (never by the audio thread) while stems are swapped in, restored,
    // saved in the state or exported, so none of these overlap. Loads read
    // their files before they take it.
    juce::CriticalSection stemDataLock;

    // Taken first by anything that loads stems (a load, a restore), so that
    // loads follow one another.
    juce::CriticalSection stemLoadLock;

    // Waits until the stems are at the prepared rate (conversions run on a
    // thread of their own). False when timeoutMs passed first.
    bool waitForStemConversion(int timeoutMs);

private:
    static BusesProperties makeBusesProperties();

    // Processing steps of a block.
    juce::int64 readHostPosition() noexcept;
    void restartMeterAndCompensationDelays() noexcept;
    void applyStemSettingsFromParameters() noexcept;
    // Hands the stem's parameter values that changed since the last block to
    // chain; recordAsApplied marks them handed on (the live chains only).
    void handParametersTo(int stem, StemProcessor& chain, bool recordAsApplied) noexcept;
    void forgetAppliedParameters() noexcept;
    // One piece of a host block, at most the prepared size; its MIDI goes to
    // the host's buffer from midiOffset on.
    void processPiece(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::int64 pos, int midiOffset,
                      bool playing) noexcept;
    void playStems(juce::AudioBuffer<float>& mainView, juce::AudioBuffer<float>* stemBuses, int numStemBuses,
                   const juce::AudioBuffer<float>& inputView, juce::MidiBuffer& midi, juce::int64 pos, int n,
                   int midiOffset) noexcept;
    // The input delayed by the reported latency into destination; channels
    // the input does not cover are cleared.
    void monitorInput(const juce::AudioBuffer<float>& inputView, juce::AudioBuffer<float>& destination) noexcept;
    // Ends, at the offset, the replacement notes of stems whose chains do not
    // run in this block, so no note is left hanging.
    void flushStemNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept;
    void appendToLiveInput(const juce::AudioBuffer<float>& mainView) noexcept;

    // Recording steps of a block (audio thread).
    void startRecording(juce::int64 pos) noexcept;
    void stopRecording() noexcept;
    void writeRecordingBlock(const juce::AudioBuffer<float>& inputView, juce::int64 pos) noexcept;
    void writePendingInputLocked(int numSamples) noexcept;
    void finishRecordingLocked() noexcept;
    int recordingChannelCount = 0; // channels of the running recording's writer

    // Project folders shared with other instances of the process.
    void noteProjectFolder();
    void forgetProjectFolder();
    bool anotherInstanceUses(const juce::File& project) const;
    // project when no other instance uses it, otherwise a copy of it for this one.
    juce::File projectFolderOfOurOwn(const juce::File& project);
    juce::File projectCopiedFrom, projectCopy;

    // Host state and export steps.
    void restoreStems(const juce::XmlElement* stems);
    bool isMonoExportInput();
    juce::Result writeMixdown(const juce::File& target, bool mono, double rate);

    // Reads one stem file, converted to rate (when rate > 0 and differs); bufferRate
    // becomes the rate of the result. Null when unreadable.
    std::unique_ptr<juce::AudioBuffer<float>> readStemFile(const juce::File& file, double rate, double& bufferRate);

    // Stems at the host's rate. A stem at another rate (a restore before the
    // host prepared, a rate change) is converted on stemConverter's thread and
    // swapped in like a load; until then the stems are silent. Callers of
    // installStems hold stemDataLock.
    void installStems(juce::OwnedArray<juce::AudioBuffer<float>>& buffers, const std::array<double, numStems>& rates,
                      const juce::Array<float>& startGains);
    double commonStemRate() const noexcept;
    bool stemsNeedConversionTo(double rate) const noexcept;
    void scheduleStemConversion();
    void convertStems(juce::uint32 generation, double rate);
    bool stemsPlayableAt(double rate) const noexcept;
    // Keeps recordingStartSample at the same place of the host's timeline when
    // the host changes its rate.
    void rescaleTimelineTo(double rate);

    std::array<double, numStems> stemBufferRates {}; // rate of each stem buffer
    std::atomic<double> stemsPlaybackRate { 0.0 };   // rate every stem is at; -1 when they differ
    std::atomic<juce::uint32> stemGeneration { 0 };  // changes with every swap or conversion request
    double timelineRate = 0.0;                       // rate recordingStartSample counts at; 0 unknown

    void cacheParameterPointers();

    struct StemParameters
    {
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* mute = nullptr;
        std::atomic<float>* solo = nullptr;
        std::atomic<float>* kestrovaEnable = nullptr;
        std::atomic<float>* kestrovaMidiOutEnable = nullptr;
        std::atomic<float>* kestrovaMidiNote = nullptr;
        std::atomic<float>* kestrovaMidiChannel = nullptr;
        std::atomic<float>* kestrovaSensitivity = nullptr;
        std::atomic<float>* kestrovaBlend = nullptr;
        std::atomic<float>* gateEnable = nullptr;
        std::atomic<float>* gateThreshold = nullptr;
        std::atomic<float>* gateAttack = nullptr;
        std::atomic<float>* gateHold = nullptr;
        std::atomic<float>* gateRelease = nullptr;
        std::atomic<float>* dynamicsEnable = nullptr;
        std::atomic<float>* dynamicsAttack = nullptr;
        std::atomic<float>* dynamicsSustain = nullptr;
    };
    std::array<StemParameters, numStems> stemParameters;
    // Parameter values last handed to each stem processor, so that the
    // editor's own writes stay until the parameter itself changes.
    // Written by the audio thread, read by the export.
    std::array<std::array<std::atomic<float>, parametersPerStem>, numStems> appliedParameterValues;

    // Gain, mute and solo of each stem in the main mix, from the parameters.
    struct MixGains
    {
        std::array<float, numStems> gain {};
        std::array<bool, numStems> mute {};
        std::array<bool, numStems> solo {};
        bool anySolo = false;

        // While any stem is soloed only soloed stems sound and mute is ignored.
        bool silences(int stem) const noexcept { return anySolo ? !solo[(size_t) stem] : mute[(size_t) stem]; }
        float of(int stem) const noexcept { return silences(stem) ? 0.0f : gain[(size_t) stem]; }
    };
    MixGains mixGainsFromParameters() const noexcept;

    // An offline chain for stem i: the live chain's settings and preset, with
    // the parameters the live chain has not taken yet, prepared at rate.
    std::unique_ptr<StemProcessor> makeExportChain(int stem, double rate);

    // Scratch buffers sized at preparation, so the audio thread never allocates.
    juce::AudioBuffer<float> sliceBuffer, meterBuffer, monitorScratch;
    juce::MidiBuffer stemMidi;
    std::atomic<double> preparedSampleRate { 0.0 };
    int preparedBlockSize = 0;
    int preparedInputChannels = 0;

    // Last member: its thread stops before the rest goes.
    juce::ThreadPool stemConverter { 1 };
};
