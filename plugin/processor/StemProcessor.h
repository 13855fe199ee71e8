#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/CompensationDelayLine.h"
#include "processor/DisplayRing.h"
#include "processor/DrumDynamics.h"
#include "sampler/KestrovaVultPlugin.h"

#include <array>
#include <atomic>
#include <vector>

// Per-stem chain: high-pass (snare, hi-hat, ride, crash), look-ahead gate,
// replacement stage (kick and snare), transient shaper with presence filter,
// and a compensation delay that brings every stem to the same latency.
//
// Threads: the settings are single atomic values that the message thread (or
// the processor, from the parameter tree) writes and the audio thread reads
// once per block. Anything that reallocates (preparation) holds the
// reconfigure lock; processBlock only tries that lock and outputs silence when
// it is held, so the audio thread never waits and never sees a buffer change
// under it. Changing the compensation delay never reallocates: the delay line
// is sized for the largest possible delay at preparation.
class StemProcessor
{
public:
    explicit StemProcessor(int stemIndex);
    ~StemProcessor();

    // Not on the audio thread while it processes this stem; blocks of that
    // stem come out silent while the preparation runs.
    void prepareToPlay(double sampleRate, int maximumBlockSize);

    // One block in place. midiOut may be null. Real-time safe.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midiOut) noexcept;

    // Number of display points, at least 1 and at most maxWaveformPoints. Lock-free.
    void setWaveformBufferSize(int points) noexcept;

    void setGateEnabled(bool on) noexcept;
    void setKestrovaEnabled(bool on) noexcept;
    void setGateThreshold(float dB) noexcept { gateThresholdDb.store(dB); }
    void setGateAttack(float ms) noexcept;
    void setGateRelease(float ms) noexcept;
    void setGateHold(float ms) noexcept { gateHoldMs.store(ms); }
    void setShaperEnabled(bool on) noexcept { shaperEnabled.store(on); }
    void setShaperAttack(float amount) noexcept { shaperAttack.store(amount); }
    void setShaperSustain(float amount) noexcept { shaperSustain.store(amount); }
    void setBlend(float blend) noexcept { replacementBlend.store(blend); }
    // Replacement detection sensitivity (dB, -96.3..0) and MIDI output of the hits.
    void setReplacementSensitivity(float dB) noexcept;
    void setMidiOutEnabled(bool on) noexcept;
    void setMidiNote(int note) noexcept;
    void setMidiChannel(int channel) noexcept;

    // Loads a replacement preset (.vek) or sample (.wav, .aif, .aiff) into the
    // replacement engine. 0 on success; -1 for an unsupported extension or a
    // file the engine refuses, which leaves the previous preset and its path.
    int loadKestrovaFile(const juce::File& file);
    // The same load in steps, so the file can be read off the message thread:
    // a load for the stem's current rate (message thread), staged by
    // KestrovaVultPlugin::prepare_file (any thread), applied here (message
    // thread; -1 when it was refused or the rate has changed since).
    std::unique_ptr<KestrovaVultPlugin::PreparedFile> newPreparedKestrovaFile();
    int applyPreparedKestrovaFile(const juce::File& file, KestrovaVultPlugin::PreparedFile& prepared);

    // Called by the replacement engine during processReplacing: stores a
    // trigger level at the current trigger-mark write index. Real-time safe.
    void addTriggerMark(float level) noexcept;

    // The MIDI-out callback that the replacement engine calls per trigger: a
    // note-on at the offset and its note-off noteLength frames later, in a
    // later block when that falls past the current block's end.
    void sendMidiNote(int channel, int noteNumber, float velocity, int sampleOffset) noexcept;
    static constexpr int noteLength = 100;

    // Sends, at the offset, the note-offs still waiting for a later block
    // (playback stopped before they were due). Real-time safe.
    void flushPendingNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept;
    bool hasPendingNoteOffs() const noexcept { return pendingNoteOffCount > 0; }

    // Stored samples become 0 and the delay line restarts. Real-time safe.
    void resetCompensationDelay() noexcept;

    int getStemIndex() const noexcept { return stemIndex; }
    int getLookaheadSamples() const noexcept { return gateLookaheadSamples; }
    int getCompensationDelay() const noexcept { return compensationDelay.load(); }
    int getReplacementLatency() const noexcept { return replacementLatency; }
    bool hasHighPass() const noexcept { return ! highPassFilters.empty(); }
    bool isReconfiguring() const noexcept { return reconfiguring.load(); }
    int getWaveformPoints() const noexcept { return waveformPoints.load(); }
    bool replacementRuns() const noexcept { return kestrovaEnabled.load() && stemIndex < 2; }

    static constexpr int maxWaveformPoints = 4096;
    static constexpr int defaultWaveformPoints = 178;

    // Released last, after the replacement engine.
    CompensationDelayLine compensationLine;

    // Identity and format.
    const int stemIndex;
    double sampleRate = 44100.0;
    int numChannels = 2;

    // Gate settings and state.
    std::atomic<bool> gateEnabled { false };
    std::atomic<float> gateThresholdDb { -60.0f };
    std::atomic<float> gateAttackMs { 10.0f };
    std::atomic<float> gateReleaseMs { 100.0f };
    std::atomic<float> gateHoldMs { 0.0f };
    std::atomic<float> gateAttackCoeff { 1.0f };
    std::atomic<float> gateReleaseCoeff { 0.0f };
    int gateLookaheadMs = 10;
    int gateLookaheadSamples = 0;
    int gateRingSize = 0;
    juce::AudioBuffer<float> detectionRing, gateDelayRing;
    int detectionWritePos = 0, detectionReadPos = 0;
    int delayWritePos = 0, delayReadPos = 0;
    int gateState = 0;
    float gateGain = 0.0f;
    float smoothedGain = 0.0f;
    int holdCounter = 0;

    // Replacement settings.
    std::atomic<bool> kestrovaEnabled { false };
    std::atomic<float> replacementBlend { 1.0f };
    // Detection threshold of the replacement stage (dB), from the parameter tree.
    std::atomic<float> replacementSensitivityDb { -60.0f };

    // Shaper settings.
    std::atomic<bool> shaperEnabled { false };
    std::atomic<float> shaperAttack { 0.5f };
    std::atomic<float> shaperSustain { 0.5f };
    float shaperRelease = 0.5f;

    // Filters: two high-pass filters on stems 1, 2, 4 and 5 once prepared.
    std::vector<juce::dsp::IIR::Filter<float>> highPassFilters;
    std::vector<juce::dsp::IIR::Filter<float>> presenceFilters;
    float presenceGainApplied = -1.0f;

    DrumDynamics dynamics;

    // Compensation.
    std::atomic<int> compensationDelay { 0 };
    int replacementLatency = 3528;

    // MIDI output of the current block.
    juce::MidiBuffer* currentMidiBuffer = nullptr;
    int currentBlockSize = 0;

    // Display history read by the editor's panels.
    DisplayRing gatePeaks { maxWaveformPoints };
    DisplayRing gateGains { maxWaveformPoints };
    std::atomic<int> gateDisplayIndex { 0 };
    DisplayRing triggerMarks { maxWaveformPoints };
    std::atomic<int> triggerWriteIndex { 0 };
    std::atomic<int> triggerClearIndex { 0 };
    DisplayRing inputPeaks;
    std::atomic<int> inputPeaksIndex { 0 };
    std::vector<float> interleavedDelay;
    int interleavedWriteIndex = 0, interleavedReadIndex = 0;
    std::atomic<bool> displayFrozen { false };
    std::atomic<int> waveformPoints { 0 };

    // Replacement-panel state kept for the editor and the host state.
    juce::String replacementPresetPath;
    juce::String replacementRoomNames[3];
    bool replacementRoomIsDirect[3] = { false, false, false };
    float replacementRoomLevels[3] = { 0.0f, 0.5f, 1.0f };
    int replacementRoomCount = 0;
    std::atomic<bool> midiOutEnabled { false };
    std::atomic<int> midiNote { 60 };
    std::atomic<int> midiChannel { 1 };

    // Held while the chain reallocates (preparation); processBlock only tries
    // it and outputs silence while it is held.
    juce::SpinLock reconfigureLock;
    std::atomic<bool> reconfiguring { false };

    // The stem's drum-replacement engine (kick and snare use it).
    KestrovaVultPlugin kestrova;

private:
    // The end of a load: the path and delay follow a loaded file.
    int loaded(const juce::File& file, bool ok);
    int computeCompensationDelay() const noexcept;
    // Applies a changed compensation delay now when the chain is idle,
    // otherwise at the start of the next block.
    void updateCompensationDelay() noexcept;
    void applyPendingDelay() noexcept;
    void runGate(juce::AudioBuffer<float>& buffer, int n) noexcept;
    void runReplacement(juce::AudioBuffer<float>& buffer, int n) noexcept;
    void runShaper(juce::AudioBuffer<float>& buffer, int n) noexcept;
    void updateGateCoefficients() noexcept;
    void restagePresetAtRate();

    int presetStagedRate = 0; // engine rate the loaded preset was converted to
    // Note-offs due in a later block; audio thread only.
    struct PendingNoteOff
    {
        int channel = 1, note = 0, framesLeft = 0;
    };
    static constexpr int maxPendingNoteOffs = 64;
    std::array<PendingNoteOff, maxPendingNoteOffs> pendingNoteOffs {};
    int pendingNoteOffCount = 0;
    void emitPendingNoteOffs(juce::MidiBuffer* midiOut, int n) noexcept;

    std::atomic<bool> delayChangePending { false };
    int maximumBlockSize = 0;
    std::atomic<bool> prepared { false };
};
