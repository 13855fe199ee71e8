#include "processor/PexoraAudioProcessor.h"

// prepareToPlay and processBlock: transport following, input monitoring and
// synchronised stem playback.

void PexoraAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    customPrintf("PexoraAudioProcessor::prepareToPlay\n");
    const int inputChannels = getTotalNumInputChannels();
    samplesPerBlock = juce::jmax(1, samplesPerBlock);

    if (liveInputBuffer.getNumChannels() != inputChannels || liveInputBuffer.getNumSamples() != liveInputCapacity)
        liveInputBuffer.setSize(inputChannels, liveInputCapacity, false, true, false);

    int maxLookahead = 0;
    for (auto* stem : stemProcessors)
    {
        stem->prepareToPlay(sampleRate, samplesPerBlock);
        maxLookahead = juce::jmax(maxLookahead, stem->getLookaheadSamples());
    }
    const int latency = maxLookahead + (int) ((float) sampleRate / 44100.0f * 3528.0f);
    setLatencySamples(latency);

    for (auto& delay : delayProcessors)
    {
        delay.prepare(sampleRate, samplesPerBlock, inputChannels);
        delay.delay = latency;
    }

    const int steps = (int) std::floor(sampleRate / samplesPerBlock * (double) 0.1f);
    for (auto& smoother : gainSmoothers)
        smoother.reset(steps);

    // Scratch space of the audio thread; stems have at most two channels
    // after loading, but a file may bring more.
    const int scratchChannels = juce::jmax(2, inputChannels, getMainBusNumOutputChannels());
    sliceBuffer.setSize(scratchChannels, samplesPerBlock, false, true, false);
    meterBuffer.setSize(juce::jmax(2, inputChannels), samplesPerBlock, false, true, false);
    monitorScratch.setSize(juce::jmax(2, getMainBusNumOutputChannels()), samplesPerBlock, false, true, false);
    pendingInputBlock.setSize(juce::jmax(1, inputChannels), samplesPerBlock, false, true, false);
    stemMidi.ensureSize(4096);
    preparedSampleRate = sampleRate;
    preparedBlockSize = samplesPerBlock;
    preparedInputChannels = inputChannels;

    rescaleTimelineTo(sampleRate);
    scheduleStemConversion();

    // Settings from the parameter tree reach the chains even without an editor.
    forgetAppliedParameters();
    applyStemSettingsFromParameters();
}

juce::int64 PexoraAudioProcessor::readHostPosition() noexcept
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return 0;
    const auto position = head->getPosition();
    if (!position.hasValue())
        return 0;
    isPlaying.store(position->getIsPlaying());
    if (const auto samples = position->getTimeInSamples())
        return *samples - getLatencySamples();
    if (const auto seconds = position->getTimeInSeconds())
        return (juce::int64)(getPreparedSampleRate() * *seconds) - getLatencySamples();
    return 0;
}

void PexoraAudioProcessor::restartMeterAndCompensationDelays() noexcept
{
    for (int i = 1; i < numDelayProcessors; ++i)
    {
        delayProcessors[(size_t) i].clear();
        if (i - 1 < stemProcessors.size())
            stemProcessors.getUnchecked(i - 1)->resetCompensationDelay();
    }
}

void PexoraAudioProcessor::applyStemSettingsFromParameters() noexcept
{
    for (int i = 0; i < juce::jmin(numStems, stemProcessors.size()); ++i)
        handParametersTo(i, *stemProcessors.getUnchecked(i), true);
}

void PexoraAudioProcessor::handParametersTo(int stem, StemProcessor& chain, bool recordAsApplied) noexcept
{
    // Only values that changed since the last block are handed on, so that
    // the editor's panels (which write the chains directly) are not overridden.
    const auto& p = stemParameters[(size_t) stem];
    auto& applied = appliedParameterValues[(size_t) stem];
    const auto changed = [&applied, recordAsApplied](int slot, std::atomic<float>* source, float& value) {
        value = source->load(std::memory_order_relaxed);
        auto& last = applied[(size_t) slot];
        if (last.load(std::memory_order_relaxed) == value)
            return false;
        if (recordAsApplied)
            last.store(value, std::memory_order_relaxed);
        return true;
    };
    float v = 0.0f;
    if (changed(3, p.kestrovaEnable, v))
        chain.setKestrovaEnabled(v > 0.5f);
    if (changed(4, p.kestrovaMidiOutEnable, v))
        chain.setMidiOutEnabled(v > 0.5f);
    if (changed(5, p.kestrovaMidiNote, v))
        chain.setMidiNote(juce::jlimit(0, 127, juce::roundToInt(v)));
    if (changed(6, p.kestrovaMidiChannel, v))
        chain.setMidiChannel(juce::jlimit(1, 16, juce::roundToInt(v) + 1));
    if (changed(7, p.kestrovaSensitivity, v))
        chain.setReplacementSensitivity(v);
    if (changed(8, p.kestrovaBlend, v))
        chain.setBlend(v);
    if (changed(9, p.gateEnable, v))
        chain.setGateEnabled(v > 0.5f);
    if (changed(10, p.gateThreshold, v))
        chain.setGateThreshold(v);
    if (changed(11, p.gateAttack, v))
        chain.setGateAttack(v);
    if (changed(12, p.gateHold, v))
        chain.setGateHold(v);
    if (changed(13, p.gateRelease, v))
        chain.setGateRelease(v);
    if (changed(14, p.dynamicsEnable, v))
        chain.setShaperEnabled(v > 0.5f);
    if (changed(15, p.dynamicsAttack, v))
        chain.setShaperAttack(v);
    if (changed(16, p.dynamicsSustain, v))
        chain.setShaperSustain(v);
}

void PexoraAudioProcessor::monitorInput(const juce::AudioBuffer<float>& inputView,
                                        juce::AudioBuffer<float>& destination) noexcept
{
    int written = 0;
    if (inputView.getNumSamples() > 0 && inputView.getNumChannels() > 0)
    {
        auto& delay = delayProcessors[0];
        delay.processBlock(inputView, destination);
        written = juce::jmin(delay.getNumChannels(), inputView.getNumChannels(), destination.getNumChannels());
    }
    // Channels without an input (a mono input on the stereo main bus) hold
    // whatever the host left there.
    for (int c = written; c < destination.getNumChannels(); ++c)
        destination.clear(c, 0, destination.getNumSamples());
}

void PexoraAudioProcessor::appendToLiveInput(const juce::AudioBuffer<float>& mainView) noexcept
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

void PexoraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const juce::int64 pos = readHostPosition();
    currentHostPosition.store(pos);
    const bool playing = isPlaying.load();

    if (wasPlaying != playing)
    {
        wasPlaying = playing;
        restartMeterAndCompensationDelays();
    }

    if (!playing && isRecording.load())
        stopRecording();
    if (recordArmed.load() && playing && !isRecording.load())
        startRecording(pos);

    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;

    // Scratch buffers, rings and chains hold the prepared block size; a host
    // that sends more gets its block processed in pieces of that size.
    const int piece = preparedBlockSize > 0 ? preparedBlockSize : n;
    for (int start = 0; start < n; start += piece)
    {
        const int m = juce::jmin(piece, n - start);
        // Refers to the host's channels (no allocation for our channel counts).
        juce::AudioBuffer<float> part(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, m);
        processPiece(part, midi, pos + start, start, playing);
    }
}

void PexoraAudioProcessor::processPiece(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::int64 pos,
                                        int midiOffset, bool playing) noexcept
{
    const int n = buffer.getNumSamples();

    // Views onto the host buffer, in bus order; no allocation.
    float* const* channels = buffer.getArrayOfWritePointers();
    const int totalChannels = buffer.getNumChannels();
    const int inputChannels = getBusCount(true) > 0 ? juce::jmin(totalChannels, getChannelCountOfBus(true, 0)) : 0;
    juce::AudioBuffer<float> inputView(channels, inputChannels, inputChannels > 0 ? n : 0);
    const int mainChannels = juce::jmin(totalChannels, getChannelCountOfBus(false, 0));
    juce::AudioBuffer<float> mainView(channels, mainChannels, n);

    constexpr int maxBuses = 1 + numStems;
    juce::AudioBuffer<float> stemBuses[maxBuses];
    int numStemBuses = 0;
    {
        int offset = mainChannels;
        for (int b = 1; b < juce::jmin(getBusCount(false), maxBuses + 1); ++b)
        {
            const int count = juce::jmin(getChannelCountOfBus(false, b), totalChannels - offset);
            if (count > 0)
                stemBuses[b - 1].setDataToReferTo(channels + offset, count, n);
            offset += juce::jmax(0, count);
            numStemBuses = b;
        }
    }

    if (!playing)
    {
        if (inputView.getNumSamples() > 0)
        {
            // Input and main bus share their first channels, so those already
            // carry the input; main channels without an input channel are silent.
            for (int c = inputChannels; c < mainChannels; ++c)
                mainView.clear(c, 0, n);
        }
        else
        {
            mainView.clear();
        }
        for (int b = 0; b < numStemBuses; ++b)
            stemBuses[b].clear();
        flushStemNoteOffs(midi, midiOffset);
        return;
    }

    const bool recording = isRecording.load();
    if (recording)
    {
        writeRecordingBlock(inputView, pos);
        monitorInput(inputView, mainView);
        appendToLiveInput(mainView);
    }

    for (int b = 0; b < numStemBuses; ++b)
        stemBuses[b].clear();

    if (!stemsLoaded.load() || recording)
    {
        if (!recording)
            mainView.clear();
        flushStemNoteOffs(midi, midiOffset);
        return;
    }

    applyStemSettingsFromParameters();
    playStems(mainView, stemBuses, numStemBuses, inputView, midi, pos, n, midiOffset);
}
