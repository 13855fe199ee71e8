/*
 * Turns each host block into passed-through input, a monitored recording or stem playback,
 * depending on the transport and the recorder. prepareToPlay must run first: it sets up the
 * recorder and player, publishes the player's latency and stores the block size. processBlock then
 * takes the host's position less that latency, updates the recording state and hands the audio to
 * processPiece in pieces. processPiece works in place on the host's channels, where input and main
 * output share memory, so the order of its steps matters.
 */
#include "processor/PexoraAudioProcessor.h"

// prepareToPlay and processBlock: transport following, recording, input
// monitoring and synchronised stem playback.

void PexoraAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    customPrintf("PexoraAudioProcessor::prepareToPlay\n");
    const int inputChannels = getTotalNumInputChannels();
    samplesPerBlock = juce::jmax(1, samplesPerBlock);

    recorder.prepare(inputChannels, samplesPerBlock);
    setLatencySamples(player.prepare(sampleRate, samplesPerBlock, inputChannels, getMainBusNumOutputChannels()));
    preparedBlockSize = samplesPerBlock;
    recorder.rescaleTimelineTo(sampleRate);
}

// Gives the timeline position less the reported latency: host sample 48000 with a latency of 512
// gives 47488, and a start at 0 gives -512. Without a sample count, the seconds are converted at
// the prepared rate. It also updates isPlaying, which keeps its last value when the host gives no
// position.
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

void PexoraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const juce::int64 pos = readHostPosition();
    currentHostPosition.store(pos);
    const bool playing = isPlaying.load();

    // Acts once on each start or stop, not on each block.
    if (wasPlaying.load() != playing)
    {
        wasPlaying.store(playing);
        player.restartMeterAndCompensationDelays();
    }

    // The transport and recording state are updated before the empty-block return below, so a stop
    // that arrives with a block of no samples still ends the recording.
    if (!playing && recorder.isRecording.load())
        recorder.stopRecording();
    if (recorder.recordArmed.load() && playing && !recorder.isRecording.load() && recorder.startRecording(pos))
        player.restartInputMonitor();

    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;

    // Scratch buffers, rings and chains hold the prepared block size; a host
    // that sends more gets its block processed in pieces of that size.
    const int piece = preparedBlockSize > 0 ? preparedBlockSize : n;
    // With 512 prepared and 1200 received, the pieces start at 0, 512 and 1024 and hold 512, 512
    // and 176 samples. The timeline position moves along with start, which is also passed as the
    // MIDI offset because all pieces share one MidiBuffer.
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
    // Without input channels the view has 0 samples, which the stopped branch uses as its test for
    // input.
    juce::AudioBuffer<float> inputView(channels, inputChannels, inputChannels > 0 ? n : 0);
    const int mainChannels = juce::jmin(totalChannels, getChannelCountOfBus(false, 0));
    juce::AudioBuffer<float> mainView(channels, mainChannels, n);

    constexpr int maxBuses = 1 + numStems;
    juce::AudioBuffer<float> stemBuses[maxBuses];
    int numStemBuses = 0;
    {
        int offset = mainChannels;
        // Output bus b goes to stemBuses[b - 1]; with a stereo main bus and stereo stems, bus 1
        // starts at channel 2 and bus 2 at channel 4. A bus for which the host gave no channels
        // stays an empty view but is still counted, so the indices keep matching the buses.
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
        player.flushStemNoteOffs(midi, midiOffset);
        return;
    }

    const bool recording = recorder.isRecording.load();
    if (recording)
    {
        // inputView and mainView share channels, so the input must be recorded before monitorInput
        // is given the main view. The live input is taken last, from the main view after
        // monitoring.
        recorder.writeRecordingBlock(inputView, pos);
        player.monitorInput(inputView, mainView);
        recorder.appendToLiveInput(mainView);
    }

    for (int b = 0; b < numStemBuses; ++b)
        stemBuses[b].clear();

    // While recording, the main bus already carries the monitored input and must not be cleared.
    if (!player.stemsLoaded.load() || recording)
    {
        if (!recording)
            mainView.clear();
        player.flushStemNoteOffs(midi, midiOffset);
        return;
    }

    // The main view has not been cleared on this path, because that would also erase the input
    // that playStems receives through inputView.
    player.applyStemSettingsFromParameters();
    player.playStems(mainView, stemBuses, numStemBuses, inputView, midi, pos, n, midiOffset,
                     recorder.recordingStartSample.load());
}
