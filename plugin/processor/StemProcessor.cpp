#include "processor/StemProcessor.h"

#include "processor/CustomPrintf.h"
#include "processor/UserAlert.h"

#include <cmath>
#include <cstdio>


namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

// Second-order Butterworth high-pass of the bilinear transform.
Coefficients::Ptr highPassCoefficients(double sampleRate, double frequency)
{
    const double n = std::tan(juce::MathConstants<double>::pi * frequency / sampleRate);
    const double c = 1.0 / (1.0 + std::sqrt(2.0) * n + n * n);
    return new Coefficients((float) c, (float) (-2.0 * c), (float) c, 1.0f, (float) (2.0 * c * (n * n - 1.0)),
                            (float) (c * (1.0 - std::sqrt(2.0) * n + n * n)));
}

// Peaking equaliser at 4.5 kHz, Q 0.3; written into existing coefficients (no allocation).
void setPresenceCoefficients(Coefficients& target, double sampleRate, float gainFactor) noexcept
{
    const double a = std::sqrt(std::max((double) gainFactor, 1e-15));
    const double w = 2.0 * juce::MathConstants<double>::pi * 4500.0 / sampleRate;
    const double alpha = std::sin(w) / 0.6;
    const double a0 = 1.0 + alpha / a;
    auto* c = target.coefficients.getRawDataPointer();
    c[0] = (float) ((1.0 + alpha * a) / a0);
    c[1] = (float) ((-2.0 * std::cos(w)) / a0);
    c[2] = (float) ((1.0 - alpha * a) / a0);
    c[3] = (float) ((-2.0 * std::cos(w)) / a0);
    c[4] = (float) ((1.0 - alpha / a) / a0);
}

// Filters one channel in place, then snaps state this small (1e-8) to
// exactly 0, so the recursion never goes denormal.
void filterChannel(juce::dsp::IIR::Filter<float>& filter, float* data, int n) noexcept
{
    float* channels[] = { data };
    juce::dsp::AudioBlock<float> block(channels, 1, (size_t) n);
    filter.process(juce::dsp::ProcessContextReplacing<float>(block));
    filter.snapToZero();
}

double highPassFrequency(int stemIndex) noexcept
{
    switch (stemIndex)
    {
        case 1: return 90.0;
        case 2:
        case 4:
        case 5: return 150.0;
        default: return 0.0;
    }
}
}

StemProcessor::StemProcessor(int index) : stemIndex(index)
{
    gatePeaks.resize(1, 0.0f);
    gateGains.resize(1, 1.0f);
    triggerMarks.resize(1, 0.0f);
    waveformPoints.store(1);
    replacementLatency = kestrova.total_latency;
    // Trigger marks are stored from the start; the rings always exist.
    kestrova.stem_processor = this;
}

StemProcessor::~StemProcessor() = default;

void StemProcessor::updateGateCoefficients() noexcept
{
    const double rate = sampleRate;
    const double attackMs = gateAttackMs.load();
    const double releaseMs = gateReleaseMs.load();
    gateAttackCoeff.store(attackMs <= 0.0 || rate <= 0.0 ? 1.0f : (float) (1.0 - std::exp(-1.0 / (rate * attackMs * 0.001))));
    gateReleaseCoeff.store(releaseMs <= 0.0 || rate <= 0.0 ? 0.0f : (float) std::exp(-1.0 / (rate * releaseMs * 0.001)));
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
    gateEnabled.store(on);
    updateCompensationDelay();
}

void StemProcessor::setKestrovaEnabled(bool on) noexcept
{
    kestrovaEnabled.store(on);
    updateCompensationDelay();
}

int StemProcessor::computeCompensationDelay() const noexcept
{
    const int g = gateEnabled.load() ? 0 : gateLookaheadSamples;
    const int h = replacementRuns() ? g : g + replacementLatency;
    return h >= 2 ? h : 1;
}

void StemProcessor::updateCompensationDelay() noexcept
{
    if (! prepared)
        return;
    delayChangePending.store(true);
    // When no block runs, apply now; otherwise the next block applies it.
    const juce::SpinLock::ScopedTryLockType lock(reconfigureLock);
    if (lock.isLocked())
        applyPendingDelay();
}

void StemProcessor::applyPendingDelay() noexcept
{
    if (! delayChangePending.exchange(false))
        return;
    const int value = computeCompensationDelay();
    if (value == compensationDelay.load())
        return;
    compensationDelay.store(value);
    // The line holds the largest possible delay already; a change only clears it.
    compensationLine.reset();
    compensationLine.setDelay(value);
}

void StemProcessor::resetCompensationDelay() noexcept
{
    const juce::SpinLock::ScopedTryLockType lock(reconfigureLock);
    if (lock.isLocked())
        compensationLine.reset();
}

void StemProcessor::prepareToPlay(double newSampleRate, int maxBlockSize)
{
    std::printf("StemProcessor::prepareToPlay\n");
    const juce::SpinLock::ScopedLockType lock(reconfigureLock);
    reconfiguring.store(true);

    sampleRate = newSampleRate;
    numChannels = 2;
    maximumBlockSize = juce::jmax(1, maxBlockSize);
    kestrova.sample_rate = (int) newSampleRate;
    kestrova.compute_total_latency();
    replacementLatency = kestrova.total_latency;

    gateLookaheadSamples = (int) (gateLookaheadMs * newSampleRate * 0.001);
    gateRingSize = gateLookaheadSamples + maximumBlockSize;
    detectionRing.setSize(2, gateRingSize, false, true, false);
    detectionRing.clear();
    gateDelayRing.setSize(2, gateRingSize, false, true, false);
    gateDelayRing.clear();
    detectionWritePos = delayWritePos = 0;
    detectionReadPos = delayReadPos = (gateRingSize - gateLookaheadSamples) % gateRingSize;
    updateGateCoefficients();
    gateGain = 0.0f;
    smoothedGain = 0.0f;

    gateDisplayIndex.store(0);
    triggerWriteIndex.store(0);
    triggerClearIndex.store(0);
    setWaveformBufferSize(defaultWaveformPoints);

    const int d = (int) (2.0f * 3528.0f * (float) (newSampleRate / 44100.0));
    const int points = waveformPoints.load();
    inputPeaks.allocate(points + d);
    inputPeaks.resize(points + d, 0.0f);
    inputPeaksIndex.store(0);
    interleavedDelay.assign((size_t) juce::jmax(1, d), 0.0f);
    interleavedWriteIndex = juce::jmax(0, d - 1);
    interleavedReadIndex = 0;

    dynamics.SetSampleRate(newSampleRate);
    dynamics.resizeBuffers(maximumBlockSize);
    dynamics.Initialize(shaperAttack.load(), shaperSustain.load(), shaperRelease);

    const int delay = computeCompensationDelay();
    compensationDelay.store(delay);
    delayChangePending.store(false);
    // Sized for the largest delay a setting change can ask for.
    compensationLine.prepare(2, gateLookaheadSamples + replacementLatency + 1, maximumBlockSize);
    compensationLine.setDelay(delay);

    const double hp = highPassFrequency(stemIndex);
    highPassFilters.clear();
    if (hp > 0.0)
    {
        const auto coefficients = highPassCoefficients(newSampleRate, hp);
        highPassFilters.resize(2);
        for (auto& filter : highPassFilters)
        {
            filter.coefficients = new Coefficients(*coefficients);
            filter.reset();
        }
    }
    presenceFilters.resize(2);
    for (auto& filter : presenceFilters)
    {
        filter.coefficients = new Coefficients(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        setPresenceCoefficients(*filter.coefficients, newSampleRate, 1.0f);
        filter.reset();
    }
    presenceGainApplied = 1.0f;
    kestrova.midiOutCallback = [this](int channel, int note, float velocity, int offset) {
        sendMidiNote(channel, note, velocity, offset);
    };
    prepared = true;
    reconfiguring.store(false);
    restagePresetAtRate();
}

void StemProcessor::restagePresetAtRate()
{
    // A preset staged at another rate (loaded before the host prepared, or
    // before a rate change) would play at the wrong pitch: stage it again.
    const int rate = (int) sampleRate;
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
    for (int r = 0; r < KestrovaVultPlugin::max_rooms; ++r)
        kestrova.room_level[r].store(rooms[r]);
}

void StemProcessor::setWaveformBufferSize(int points) noexcept
{
    displayFrozen.store(true);
    const int n = juce::jlimit(1, maxWaveformPoints, points);
    gatePeaks.resize(n, 0.0f);
    gateGains.resize(n, 1.0f);
    triggerMarks.resize(n, 0.0f);
    waveformPoints.store(n);
    gateDisplayIndex.store(gateDisplayIndex.load() % n);
    triggerWriteIndex.store(triggerWriteIndex.load() % n);
    triggerClearIndex.store(triggerClearIndex.load() % n);
    displayFrozen.store(false);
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

void StemProcessor::addTriggerMark(float level) noexcept
{
    triggerMarks.set(triggerWriteIndex.load(std::memory_order_relaxed), level);
}

void StemProcessor::sendMidiNote(int channel, int noteNumber, float velocity, int sampleOffset) noexcept
{
    if (currentMidiBuffer == nullptr)
        return;
    const int ch = juce::jlimit(1, 16, channel);
    const auto vel = (juce::uint8) juce::jlimit(0, 127, (int) std::nearbyint(velocity * 127.0f));
    currentMidiBuffer->addEvent(juce::MidiMessage::noteOn(ch, noteNumber & 0x7f, vel), sampleOffset);
    const int offAt = sampleOffset + noteLength;
    if (offAt < currentBlockSize)
    {
        currentMidiBuffer->addEvent(juce::MidiMessage::noteOff(ch, noteNumber & 0x7f, (juce::uint8) 0), offAt);
        return;
    }
    // Past this block's end: the note-off goes out in a later block.
    if (pendingNoteOffCount == maxPendingNoteOffs)
    {
        // No room to wait: end the note with this block rather than never.
        currentMidiBuffer->addEvent(juce::MidiMessage::noteOff(ch, noteNumber & 0x7f, (juce::uint8) 0),
                                    juce::jmax(sampleOffset, currentBlockSize - 1));
        return;
    }
    pendingNoteOffs[(size_t) pendingNoteOffCount++] = { ch, noteNumber & 0x7f, offAt - currentBlockSize };
}

void StemProcessor::emitPendingNoteOffs(juce::MidiBuffer* midiOut, int n) noexcept
{
    int kept = 0;
    for (int k = 0; k < pendingNoteOffCount; ++k)
    {
        auto off = pendingNoteOffs[(size_t) k];
        if (off.framesLeft < n)
        {
            if (midiOut != nullptr)
                midiOut->addEvent(juce::MidiMessage::noteOff(off.channel, off.note, (juce::uint8) 0), off.framesLeft);
            continue;
        }
        off.framesLeft -= n;
        pendingNoteOffs[(size_t) kept++] = off;
    }
    pendingNoteOffCount = kept;
}

void StemProcessor::flushPendingNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    for (int k = 0; k < pendingNoteOffCount; ++k)
    {
        const auto off = pendingNoteOffs[(size_t) k];
        midi.addEvent(juce::MidiMessage::noteOff(off.channel, off.note, (juce::uint8) 0), sampleOffset);
    }
    pendingNoteOffCount = 0;
}

int StemProcessor::loadKestrovaFile(const juce::File& file)
{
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

int StemProcessor::applyPreparedKestrovaFile(const juce::File& file, KestrovaVultPlugin::PreparedFile& prepared)
{
    return loaded(file, kestrova.apply_prepared(prepared));
}

int StemProcessor::loaded(const juce::File& file, bool ok)
{
    if (! ok)
    {
        // The engine keeps playing the previous preset, so its path stays too.
        customPrintf("Could not load the replacement file %s\n", file.getFullPathName().toRawUTF8());
        return -1;
    }
    replacementPresetPath = file.getFullPathName();
    presetStagedRate = kestrova.sample_rate;
    updateCompensationDelay();
    return 0;
}

void StemProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midiOut) noexcept
{
    currentMidiBuffer = midiOut;
    const int n = buffer.getNumSamples();
    currentBlockSize = n;
    emitPendingNoteOffs(midiOut, n);

    // Held while the chain is being prepared: the block comes out silent.
    const juce::SpinLock::ScopedTryLockType lock(reconfigureLock);
    if (! lock.isLocked() || reconfiguring.load() || ! prepared || n > maximumBlockSize || buffer.getNumChannels() < 2)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }
    applyPendingDelay();

    if (! highPassFilters.empty())
        for (int c = 0; c < 2; ++c)
            filterChannel(highPassFilters[(size_t) c], buffer.getWritePointer(c), n);

    if (gateEnabled.load())
        runGate(buffer, n);
    if (replacementRuns())
        runReplacement(buffer, n);
    if (shaperEnabled.load())
        runShaper(buffer, n);

    for (int c = 0; c < 2; ++c)
        compensationLine.process(c, buffer.getWritePointer(c), n);
    compensationLine.advance(n);
}

void StemProcessor::runGate(juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int size = gateRingSize;
    {
        // Block into the detection ring, in at most two pieces.
        const int first = juce::jmin(n, size - detectionWritePos);
        for (int c = 0; c < 2; ++c)
        {
            float* ring = detectionRing.getWritePointer(c);
            const float* in = buffer.getReadPointer(c);
            juce::FloatVectorOperations::copy(ring + detectionWritePos, in, first);
            if (first < n)
                juce::FloatVectorOperations::copy(ring, in + first, n - first);
        }
    }

    // The level in dB (floored at -100) reaches the threshold exactly when the
    // mean square reaches 10^(threshold / 10); comparing squares saves a log per sample.
    const float threshold = gateThresholdDb.load();
    const bool alwaysAbove = threshold <= -100.0f;
    const float meanSquareThreshold = (float) std::pow(10.0, (double) threshold / 10.0);
    const float attackCoeff = gateAttackCoeff.load();
    const float releaseCoeff = gateReleaseCoeff.load();
    const int holdLength = (int) (gateHoldMs.load() * sampleRate * 0.001);
    constexpr float closeBelow = 1.0e-4f;  // -80 dB

    float blockPeak = 0.0f, gainSum = 0.0f;
    float* out[2] = { buffer.getWritePointer(0), buffer.getWritePointer(1) };
    const float* detect[2] = { detectionRing.getReadPointer(0), detectionRing.getReadPointer(1) };
    float* delayed[2] = { gateDelayRing.getWritePointer(0), gateDelayRing.getWritePointer(1) };
    int readIndex = detectionReadPos;
    int w = delayWritePos;
    int r = delayReadPos;

    for (int i = 0; i < n; ++i)
    {
        const float a = detect[0][readIndex], b = detect[1][readIndex];
        const float meanSquare = (a * a + b * b) / 2.0f;
        const bool above = alwaysAbove || meanSquare >= meanSquareThreshold;

        switch (gateState)
        {
            case 0:
                gateGain = 0.0f;
                if (above)
                    gateState = 1;
                break;
            case 1:
                if (above)
                {
                    gateGain = juce::jlimit(0.0f, 1.0f, gateGain + (1.0f - gateGain) * attackCoeff);
                    if (gateGain >= 0.9999f)
                    {
                        gateGain = 1.0f;
                        gateState = 2;
                        holdCounter = holdLength;
                    }
                }
                else
                    gateState = 3;
                break;
            case 2:
                gateGain = 1.0f;
                if (above)
                    holdCounter = holdLength;
                else if (holdCounter <= 0)
                    gateState = 3;
                else
                    --holdCounter;
                break;
            default:
                if (above)
                    gateState = 1;
                else
                {
                    const float g = gateGain * releaseCoeff;
                    if (releaseCoeff == 0.0f || g <= closeBelow)
                    {
                        gateState = 0;
                        gateGain = 0.0f;
                    }
                    else
                        gateGain = juce::jlimit(0.0f, 1.0f, g);
                }
                break;
        }

        smoothedGain = 0.9f * smoothedGain + 0.1f * gateGain;
        for (int c = 0; c < 2; ++c)
        {
            const float x = out[c][i];
            delayed[c][w] = x;
            const float y = delayed[c][r] * smoothedGain;
            out[c][i] = y;
            blockPeak = juce::jmax(blockPeak, std::abs(x), std::abs(y));
        }
        gainSum += smoothedGain;
        if (++readIndex == size) readIndex = 0;
        if (++w == size) w = 0;
        if (++r == size) r = 0;
    }

    if (! displayFrozen.load())
    {
        const int index = gateDisplayIndex.load();
        gatePeaks.set(index, blockPeak);
        gateGains.set(index, gainSum / (float) n);
        gateDisplayIndex.store((index + 1) % juce::jmax(1, waveformPoints.load()));
    }
    detectionWritePos = (detectionWritePos + n) % size;
    detectionReadPos = (detectionReadPos + n) % size;
    delayWritePos = (delayWritePos + n) % size;
    delayReadPos = (delayReadPos + n) % size;
}

void StemProcessor::runReplacement(juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int channels = 2;
    const int d = (int) interleavedDelay.size();
    float blockPeak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            interleavedDelay[(size_t) interleavedWriteIndex] = buffer.getSample(c, i);
            sum += interleavedDelay[(size_t) interleavedReadIndex];
            interleavedWriteIndex = (interleavedWriteIndex + 1) % d;
            interleavedReadIndex = (interleavedReadIndex + 1) % d;
        }
        blockPeak = juce::jmax(blockPeak, std::abs(sum / (float) channels));
    }

    kestrova.blend.store(replacementBlend.load());
    // The engine takes non-const channel arrays; it only writes the samples.
    auto** channelData = const_cast<float**>(buffer.getArrayOfWritePointers());
    kestrova.processReplacing(channelData, channelData, n);

    if (! displayFrozen.load())
    {
        const int points = juce::jmax(1, waveformPoints.load());
        triggerWriteIndex.store((triggerWriteIndex.load() + 1) % points);
        const int clear = (triggerClearIndex.load() + 1) % points;
        triggerClearIndex.store(clear);
        triggerMarks.set(clear, 0.0f);
        const int index = inputPeaksIndex.load();
        inputPeaks.set(index, blockPeak);
        inputPeaksIndex.store((index + 1) % juce::jmax(1, inputPeaks.size()));
    }
}

void StemProcessor::runShaper(juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const float attack = juce::jlimit(0.0f, 1.0f, shaperAttack.load());
    const float sustain = juce::jlimit(0.0f, 1.0f, shaperSustain.load());
    shaperRelease = juce::jlimit(0.0f, 1.0f, shaperRelease);
    shaperAttack.store(attack);
    shaperSustain.store(sustain);
    dynamics.Initialize(attack, sustain, shaperRelease);
    dynamics.Process(buffer.getArrayOfWritePointers(), 2, n);

    const float gainFactor = attack >= 0.5f ? std::pow(10.0f, ((attack - 0.5f) * 2.0f * 4.0f) / 20.0f) : 1.0f;
    if (gainFactor != presenceGainApplied)
    {
        for (auto& filter : presenceFilters)
            setPresenceCoefficients(*filter.coefficients, sampleRate, gainFactor);
        presenceGainApplied = gainFactor;
    }
    for (int c = 0; c < 2; ++c)
        filterChannel(presenceFilters[(size_t) c], buffer.getWritePointer(c), n);
}
