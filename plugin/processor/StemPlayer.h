#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "processor/DelayProcessor.h"
#include "processor/StemParameters.h"
#include "processor/StemProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The seven stem chains and the stems they play: loading the stem files,
// bringing them to the host's rate, and playing the part of each block that
// falls into the playback window, with the monitored input, the main mix and
// the meters.
//
// Threads: loads and restores run on the message thread or a job's thread,
// conversions on a thread of their own, play on the audio thread. The audio
// thread reads the buffers only under a try-lock that every swap holds, so it
// never reads a buffer being replaced and never waits.
class StemPlayer
{
public:
    StemPlayer(juce::AudioProcessorValueTreeState& parameters, juce::AudioFormatManager& formats);
    ~StemPlayer();

    // Prepares the chains, delays, smoothers and scratch buffers; returns the
    // latency to report: the largest gate look-ahead plus the replacement latency.
    int prepare(double sampleRate, int samplesPerBlock, int inputChannels, int mainOutputChannels);
    // Rate given to the last prepare; 0 before.
    double preparedRate() const noexcept { return preparedSampleRate.load(); }

    // Reads the named stem files of a folder into memory. Never sets
    // stemsLoaded; the caller does once the whole load is done. Not on the
    // audio thread.
    void loadStems(const juce::File& folder, const juce::StringArray& names);
    // Brings the stems to the prepared rate on the converter's thread, when they are not.
    void scheduleStemConversion();

    // A stem named in a saved state, at its index.
    struct SavedStem
    {
        int index = 0;
        juce::String name; // empty: a gap kept by an earlier save
        juce::File file;
        juce::String presetFile;
    };
    // Replaces the stems with the saved ones (one entry per index at most).
    void restoreStems(const juce::Array<SavedStem>& stems);

    // stemFilePaths and stemNames as one consistent pair.
    struct StemLists
    {
        juce::StringArray paths, names;
    };
    StemLists copyStemLists() const;

    // Held (never by the audio thread) while stems are swapped in, restored,
    // saved in the state or exported, so none of these overlap. Loads read
    // their files before they take it.
    juce::CriticalSection& dataLock() noexcept { return stemDataLock; }
    // Taken first by anything that loads stems (a load, a restore), so that
    // loads follow one another.
    juce::CriticalSection& loadLock() noexcept { return stemLoadLock; }

    // Waits until the stems are at the prepared rate (conversions run on a
    // thread of their own). False when timeoutMs passed first.
    bool waitForStemConversion(int timeoutMs);

    // An offline chain for a stem: the live chain's settings and preset, with
    // the parameters the live chain has not taken yet, prepared at rate.
    std::unique_ptr<StemProcessor> makeExportChain(int stem, double rate);
    StemParameters::MixGains mixGains() const noexcept { return parameters.mixGains(); }

    // Audio thread.
    // Hands the parameter tree's changed chain settings to the live chains.
    void applyStemSettingsFromParameters() noexcept;
    // Restarts the meter delays and the chains' compensation delays from silence.
    void restartMeterAndCompensationDelays() noexcept;
    // Restarts the monitored input's delay from silence.
    void restartInputMonitor() noexcept;
    // The input delayed by the reported latency into destination; channels
    // the input does not cover are cleared.
    void monitorInput(const juce::AudioBuffer<float>& inputView, juce::AudioBuffer<float>& destination) noexcept;
    // Ends, at the offset, the replacement notes of stems whose chains do not
    // run in this block, so no note is left hanging.
    void flushStemNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept;
    // The stems' part of a block at pos, with the window starting at windowStart;
    // their MIDI goes to midi from midiOffset on.
    void playStems(juce::AudioBuffer<float>& mainView, juce::AudioBuffer<float>* stemBuses, int numStemBuses,
                   const juce::AudioBuffer<float>& inputView, juce::MidiBuffer& midi, juce::int64 pos, int n,
                   int midiOffset, juce::int64 windowStart) noexcept;

    static constexpr int numDelayProcessors = 8;

    juce::OwnedArray<StemProcessor> stemProcessors;
    std::atomic<bool> stemsLoaded { false };
    // The standalone window's own mix controls; the mix follows the parameters.
    std::array<std::atomic<float>, numStems> stemGains;
    std::array<std::atomic<bool>, numStems> stemMutes;
    std::array<std::atomic<bool>, numStems> stemSolos;
    juce::OwnedArray<juce::AudioBuffer<float>> stemBuffers;
    juce::StringArray stemFilePaths;
    std::atomic<juce::int64> longestStemLength { 0 };
    juce::StringArray stemNames;
    std::array<DelayProcessor, numDelayProcessors> delayProcessors;
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>> gainSmoothers;
    std::vector<std::atomic<float>> stemPeaks;

private:
    // Reads one stem file, converted to rate (when rate > 0 and differs); bufferRate
    // becomes the rate of the result. Null when unreadable.
    std::unique_ptr<juce::AudioBuffer<float>> readStemFile(const juce::File& file, double rate, double& bufferRate);

    // Stems at the host's rate. A stem at another rate (a restore before the
    // host prepared, a rate change) is converted on stemConverter's thread and
    // swapped in like a load; until then the stems are silent. Callers of
    // installStems hold stemDataLock.
    void installStems(juce::OwnedArray<juce::AudioBuffer<float>>& buffers, const std::array<double, numStems>& rates,
                      const juce::Array<float>& startGains);
    void setStemLists(const juce::StringArray& paths, const juce::StringArray& names);
    double commonStemRate() const noexcept;
    bool stemsNeedConversionTo(double rate) const noexcept;
    void convertStems(juce::uint32 generation, double rate);
    bool stemsPlayableAt(double rate) const noexcept;

    StemParameters parameters;
    juce::AudioFormatManager& formatManager;

    // Held by the audio thread (try-enter only) while it reads stemBuffers,
    // longestStemLength and gainSmoothers; loads and conversions hold it while
    // they replace those.
    juce::SpinLock stemLock;
    // Guards stemFilePaths and stemNames, which a load on a job's thread
    // replaces while the message thread may save the state or export.
    juce::CriticalSection stemListLock;
    juce::CriticalSection stemDataLock;
    juce::CriticalSection stemLoadLock;

    std::array<double, numStems> stemBufferRates {}; // rate of each stem buffer
    std::atomic<double> stemsPlaybackRate { 0.0 };   // rate every stem is at; -1 when they differ
    std::atomic<juce::uint32> stemGeneration { 0 };  // changes with every swap or conversion request
    std::atomic<double> preparedSampleRate { 0.0 };
    int latency = 0;

    // Scratch buffers sized at preparation, so the audio thread never allocates.
    juce::AudioBuffer<float> sliceBuffer, meterBuffer, monitorScratch;
    juce::MidiBuffer stemMidi;

    // Last member: its thread stops before the rest goes.
    juce::ThreadPool stemConverter { 1 };
};
