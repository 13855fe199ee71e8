#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/chain/CompensationDelay.h"
#include "processor/chain/LookaheadGate.h"
#include "processor/chain/ReplacementStage.h"
#include "processor/chain/StemDisplayTaps.h"
#include "processor/chain/StemHighPass.h"
#include "processor/chain/TransientShaper.h"
#include "sampler/KestrovaVultPlugin.h"

#include <array>
#include <atomic>
#include <vector>

// Per-stem chain: high-pass (snare, hi-hat, ride, crash), look-ahead gate,
// replacement stage (kick and snare), transient shaper with presence filter,
// and a compensation delay that brings every stem to the same latency. Each
// stage is a unit of its own (processor/chain); this class holds the settings
// the editor and the parameter tree write, runs the stages in order and keeps
// the display histories.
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

    // Stores a trigger level at the current trigger-mark write index; the
    // replacement engine reports its hits here. Real-time safe.
    void addTriggerMark(float level) noexcept { display.addTriggerMark(level); }

    // The MIDI-out callback that the replacement engine calls per trigger: a
    // note-on at the offset and its note-off noteLength frames later, in a
    // later block when that falls past the current block's end.
    void sendMidiNote(int channel, int noteNumber, float velocity, int sampleOffset) noexcept
    {
        replacement.sendMidiNote(channel, noteNumber, velocity, sampleOffset);
    }
    static constexpr int noteLength = ReplacementStage::noteLength;

    // Sends, at the offset, the note-offs still waiting for a later block
    // (playback stopped before they were due). Real-time safe.
    void flushPendingNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept
    {
        replacement.flushPendingNoteOffs(midi, sampleOffset);
    }
    bool hasPendingNoteOffs() const noexcept { return replacement.hasPendingNoteOffs(); }

    // Stored samples become 0 and the delay line restarts. Real-time safe.
    void resetCompensationDelay() noexcept;

    int getStemIndex() const noexcept { return stemIndex; }
    int getLookaheadSamples() const noexcept { return gate.getLookaheadSamples(); }
    int getCompensationDelay() const noexcept { return compensation.getDelay(); }
    int getReplacementLatency() const noexcept { return replacementLatency; }
    bool hasHighPass() const noexcept { return highPass.isActive(); }
    int getWaveformPoints() const noexcept { return display.getPoints(); }
    bool replacementRuns() const noexcept { return kestrovaEnabled.load() && stemIndex < 2; }

    static constexpr int maxWaveformPoints = StemDisplayTaps::maxPoints;
    static constexpr int defaultWaveformPoints = StemDisplayTaps::defaultPoints;

    // Released last, after the replacement engine.
    CompensationDelay compensation;

    // Identity and format.
    const int stemIndex;
    double sampleRate = 44100.0;
    int numChannels = 2;

    // Gate settings; the gate's own state lives in `gate`.
    std::atomic<bool> gateEnabled { false };
    std::atomic<float> gateThresholdDb { -60.0f };
    std::atomic<float> gateAttackMs { 10.0f };
    std::atomic<float> gateReleaseMs { 100.0f };
    std::atomic<float> gateHoldMs { 0.0f };
    std::atomic<float> gateAttackCoeff { 1.0f };
    std::atomic<float> gateReleaseCoeff { 0.0f };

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

    // The stages, in chain order (the engine and the delay above).
    StemHighPass highPass;
    LookaheadGate gate;
    TransientShaper shaper;
    int replacementLatency = 3528;

    // Display history read by the editor's panels.
    StemDisplayTaps display;
    DisplayRing& gatePeaks = display.gatePeaks;
    DisplayRing& gateGains = display.gateGains;
    std::atomic<int>& gateDisplayIndex = display.gateDisplayIndex;
    DisplayRing& triggerMarks = display.triggerMarks;
    std::atomic<int>& triggerWriteIndex = display.triggerWriteIndex;
    std::atomic<int>& triggerClearIndex = display.triggerClearIndex;
    DisplayRing& inputPeaks = display.inputPeaks;
    std::atomic<int>& inputPeaksIndex = display.inputPeaksIndex;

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
    ReplacementStage replacement { kestrova };

private:
    // The end of a load: the path and delay follow a loaded file.
    int loaded(const juce::File& file, bool ok);
    int computeCompensationDelay() const noexcept;
    // Applies a changed compensation delay now when the chain is idle,
    // otherwise at the start of the next block.
    void updateCompensationDelay() noexcept;
    void applyPendingDelay() noexcept;
    void runReplacement(float* const* channels, int n) noexcept;
    void runShaper(float* const* channels, int n) noexcept;
    void updateGateCoefficients() noexcept;
    void restagePresetAtRate();

    int presetStagedRate = 0; // engine rate the loaded preset was converted to
    int maximumBlockSize = 0;
    std::atomic<bool> prepared { false };
};
