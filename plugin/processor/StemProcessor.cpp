/*
 * Runs one stem's stereo block in place through high-pass, gate, replacement, shaper and
 * compensation delay, and turns setting changes into what those stages need. Setters store atomics
 * that processBlock loads when the next block runs; changes that affect latency also leave a
 * request for a new compensation delay, applied at once if the chain is idle or else by the next
 * block. prepareToPlay must come first, since blocks stay silent and delay requests are dropped
 * until it has run. Direct and staged preset loads both end in loaded(), whose recorded rate lets
 * a later preparation tell whether the preset must be staged again.
 */
#include "processor/StemProcessor.h"

#include "processor/CustomPrintf.h"
#include "processor/UserAlert.h"

#include <cmath>
#include <cstdio>

StemProcessor::StemProcessor(int index) : stemIndex(index)
{
    replacementLatency = kestrova.total_latency;
    // The engine's only ways back to this stem, set here once: trigger
    // marks (the rings always exist) and MIDI notes of its hits.
    kestrova.triggerMarkCallback = [this](float level) { addTriggerMark(level); };
    kestrova.midiOutCallback = [this](int channel, int note, float velocity, int offset) {
        sendMidiNote(channel, note, velocity, offset);
    };
}

StemProcessor::~StemProcessor() = default;

// The coefficients depend on the sample rate as well as the times, so this runs after either
// changes; prepareToPlay sets sampleRate before calling it.
void StemProcessor::updateGateCoefficients() noexcept
{
    gateAttackCoeff.store(LookaheadGate::attackCoefficient(sampleRate, gateAttackMs.load()));
    gateReleaseCoeff.store(LookaheadGate::releaseCoefficient(sampleRate, gateReleaseMs.load()));
}

void StemProcessor::setGateAttack(float ms) noexcept
{
    gateAttackMs.store(ms);
    updateGateCoefficients();
}

void StemProcessor::setGateRelease(float ms) noexcept
{
    gateReleaseMs.store(ms);
    updateGateCoefficients();
}

void StemProcessor::setGateEnabled(bool on) noexcept
{
    // Stored before the update, because the new delay is computed from this flag.
    gateEnabled.store(on);
    updateCompensationDelay();
}

void StemProcessor::setKestrovaEnabled(bool on) noexcept
{
    kestrovaEnabled.store(on);
    updateCompensationDelay();
}

// Stems from index 2 up count as having no replacement even when kestrovaEnabled is set, because
// replacementRuns() also checks the index.
int StemProcessor::computeCompensationDelay() const noexcept
{
    return CompensationDelay::required(gateEnabled.load(), replacementRuns(), gate.getLookaheadSamples(),
                                       replacementLatency);
}

void StemProcessor::updateCompensationDelay() noexcept
{
    // Nothing is lost by returning here: prepareToPlay computes the delay from the settings of
    // that moment.
    if (!prepared)
        return;
    compensation.requestChange();
    // When no block runs, apply now; otherwise the next block applies it.
    const juce::SpinLock::ScopedTryLockType lock(reconfigureLock);
    if (lock.isLocked())
        applyPendingDelay();
}

// The caller must hold reconfigureLock. Taking the request consumes it, and the delay is computed
// here rather than when requested, so several changes between two blocks end in one change to the
// latest settings.
void StemProcessor::applyPendingDelay() noexcept
{
    if (compensation.takeChangeRequest())
        compensation.change(computeCompensationDelay());
}

void StemProcessor::resetCompensationDelay() noexcept
{
    // If a block or a preparation holds the lock, the reset is skipped rather than waited for.
    const juce::SpinLock::ScopedTryLockType lock(reconfigureLock);
    if (lock.isLocked())
        compensation.reset();
}

void StemProcessor::prepareToPlay(double newSampleRate, int maxBlockSize)
{
    std::printf("StemProcessor::prepareToPlay\n");
    // Waits for a running block to finish and is kept to the end of the method, so blocks stay
    // silent through the preset restaging too, although reconfiguring is already false by then.
    const juce::SpinLock::ScopedLockType lock(reconfigureLock);
    reconfiguring.store(true);

    sampleRate = newSampleRate;
    numChannels = 2;
    maximumBlockSize = juce::jmax(1, maxBlockSize);
    kestrova.sample_rate = (int) newSampleRate;
    kestrova.compute_total_latency();
    replacementLatency = kestrova.total_latency;

    gate.prepare(newSampleRate, maximumBlockSize);
    updateGateCoefficients();
    display.prepare(newSampleRate);
    shaper.prepare(newSampleRate, maximumBlockSize, shaperAttack.load(), shaperSustain.load(), shaperRelease);
    // Comes after the gate and the engine latency are set, as both lengths go into the line's size
    // and its starting delay.
    compensation.prepare(gate.getLookaheadSamples(), replacementLatency, maximumBlockSize, computeCompensationDelay());
    highPass.prepare(stemIndex, newSampleRate);
    prepared = true;
    reconfiguring.store(false);
    restagePresetAtRate();
}

void StemProcessor::restagePresetAtRate()
{
    // A preset staged at another rate (loaded before the host prepared, or
    // before a rate change) would play at the wrong pitch: stage it again.
    const int rate = (int) sampleRate;
    // A staged rate of 0 means no load has succeeded yet. For example, a preset loaded before
    // preparation is staged at the default 44100; preparing at 48000 then reloads it, while
    // preparing at 44100 returns here.
    if (replacementPresetPath.isEmpty() || presetStagedRate == 0 || presetStagedRate == rate)
        return;
    // The user's room levels stay; a load sets the preset's own.
    float rooms[KestrovaVultPlugin::max_rooms];
    for (int r = 0; r < KestrovaVultPlugin::max_rooms; ++r)
        rooms[r] = kestrova.room_level[r].load();
    customPrintf("Staging the replacement preset again at %d Hz\n", rate);
    kestrova.sample_rate = rate;
    if (kestrova.load_file(replacementPresetPath.toStdString()))
        presetStagedRate = rate;
    // Runs after a failed load as well, so the user's levels are put back either way.
    for (int r = 0; r < KestrovaVultPlugin::max_rooms; ++r)
        kestrova.room_level[r].store(rooms[r]);
}

void StemProcessor::setWaveformBufferSize(int points) noexcept
{
    display.setPoints(points);
}

void StemProcessor::setReplacementSensitivity(float dB) noexcept
{
    replacementSensitivityDb.store(dB);
    kestrova.trigger_threshold.store(KestrovaVultPlugin::threshold_for_sensitivity(dB));
}

void StemProcessor::setMidiOutEnabled(bool on) noexcept
{
    midiOutEnabled.store(on);
    kestrova.midi_out_enabled.store(on ? 1 : 0);
}

void StemProcessor::setMidiNote(int note) noexcept
{
    midiNote.store(note);
    kestrova.midi_note.store(note);
}

void StemProcessor::setMidiChannel(int channel) noexcept
{
    midiChannel.store(channel);
    kestrova.midi_channel.store(channel);
}

int StemProcessor::loadKestrovaFile(const juce::File& file)
{
    // Lower-cased so that a name such as Kick.WAV passes the comparison.
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension != ".vek" && extension != ".wav" && extension != ".aif" && extension != ".aiff")
    {
        showUserAlert("Unsupported File Type", "Please select a WAV, AIFF, or VEK file.");
        replacementPresetPath = {};
        return -1;
    }
    kestrova.sample_rate = (int) sampleRate;
    return loaded(file, kestrova.load_file(file.getFullPathName().toStdString()));
}

std::unique_ptr<KestrovaVultPlugin::PreparedFile> StemProcessor::newPreparedKestrovaFile()
{
    kestrova.sample_rate = (int) sampleRate;
    return kestrova.new_prepared_file();
}

int StemProcessor::applyPreparedKestrovaFile(const juce::File& file, KestrovaVultPlugin::PreparedFile& preparedFile)
{
    return loaded(file, kestrova.apply_prepared(preparedFile));
}

int StemProcessor::loaded(const juce::File& file, bool ok)
{
    if (!ok)
    {
        // The engine keeps playing the previous preset, so its path stays too.
        customPrintf("Could not load the replacement file %s\n", file.getFullPathName().toRawUTF8());
        return -1;
    }
    replacementPresetPath = file.getFullPathName();
    // Records the engine's rate, not the file's, for restagePresetAtRate() to compare with the
    // next prepared rate.
    presetStagedRate = kestrova.sample_rate;
    updateCompensationDelay();
    return 0;
}

void StemProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midiOut) noexcept
{
    const int n = buffer.getNumSamples();
    // Comes before the early return, so the replacement stage gets this block's MIDI buffer and
    // length even when the audio comes out silent.
    replacement.beginBlock(midiOut, n);

    // Held while the chain is being prepared: the block comes out silent.
    const juce::SpinLock::ScopedTryLockType lock(reconfigureLock);
    // A block longer than the prepared maximum is silenced too, since the stages were set up for
    // at most that many samples.
    if (!lock.isLocked() || reconfiguring.load() || !prepared || n > maximumBlockSize || buffer.getNumChannels() < 2)
    {
        if (!buffer.hasBeenCleared())
            buffer.clear();
        return;
    }
    applyPendingDelay();

    float* const* channels = buffer.getArrayOfWritePointers();
    highPass.process(channels, n);
    if (gateEnabled.load())
    {
        // The hold time becomes whole samples, rounded down: 50 ms at 48000 Hz gives 2400.
        const LookaheadGate::Settings settings { gateThresholdDb.load(), gateAttackCoeff.load(),
                                                 gateReleaseCoeff.load(),
                                                 (int) (gateHoldMs.load() * sampleRate * 0.001) };
        const auto levels = gate.process(channels, n, settings);
        display.addGateBlock(levels.peak, levels.meanGain);
    }
    if (replacementRuns())
        runReplacement(channels, n);
    if (shaperEnabled.load())
        runShaper(channels, n);
    // Runs whichever stages are switched on, because it makes up for the latency of those that are
    // off.
    compensation.process(channels, n);
}

void StemProcessor::runReplacement(float* const* channels, int n) noexcept
{
    // Must precede the replacement, which overwrites the channels in place; afterwards the input's
    // peak could no longer be taken from them.
    const float inputPeak = display.delayInput(channels, n);
    replacement.process(channels, n, replacementBlend.load());
    display.addReplacementBlock(inputPeak);
}

void StemProcessor::runShaper(float* const* channels, int n) noexcept
{
    const float attack = juce::jlimit(0.0f, 1.0f, shaperAttack.load());
    const float sustain = juce::jlimit(0.0f, 1.0f, shaperSustain.load());
    // The limited values are written back, so an attack of 1.3 runs as 1.0 and also reads as 1.0
    // afterwards.
    shaperRelease = juce::jlimit(0.0f, 1.0f, shaperRelease);
    shaperAttack.store(attack);
    shaperSustain.store(sustain);
    shaper.process(channels, n, attack, sustain, shaperRelease);
}
