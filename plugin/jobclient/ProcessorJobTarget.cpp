/*
 * Passes each request of a separation job on to the part of the plug-in that holds the answer:
 * folders, recorder, player, session or the audio processor. Nothing is cached here, so a getter
 * reads the current value at each call, and a setter changes the part itself.
 */
#include "jobclient/ProcessorJobTarget.h"

#include "processor/HostState.h"
#include "processor/InputRecorder.h"
#include "processor/ProjectFolders.h"
#include "processor/StemPlayer.h"

// Copying Parts copies references, so the job works on the caller's own objects.
ProcessorJobTarget::ProcessorJobTarget(Parts p) : parts(p) {}

juce::File ProcessorJobTarget::inputFolder()
{
    return parts.folders.inputFolder;
}
juce::File ProcessorJobTarget::stemsFolder()
{
    return parts.folders.stemsFolder;
}
juce::File ProcessorJobTarget::lastRecordingFile()
{
    return parts.recorder.lastRecordingFile;
}
double ProcessorJobTarget::sampleRate()
{
    // Before the host prepares the processor its rate reads 0.
    const double rate = parts.processor.getSampleRate();
    // A rate of 48000 passes through unchanged; 0 becomes 44100, so a job started early still gets
    // a usable output rate.
    return rate > 0.0 ? rate : 44100.0;
}

bool ProcessorJobTarget::isStandalone()
{
    return parts.processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

void ProcessorJobTarget::setStemsLoaded(bool loaded)
{
    parts.player.stemsLoaded = loaded;
}

void ProcessorJobTarget::loadStems(const juce::File& folder, const juce::StringArray& names)
{
    parts.player.loadStems(folder, names);
}

juce::int64 ProcessorJobTarget::longestStemLength()
{
    return parts.player.longestStemLength.load();
}
void ProcessorJobTarget::setInputAudioFile(const juce::File& file)
{
    parts.folders.inputAudioFile = file;
}

void ProcessorJobTarget::markProcessed(const juce::String& mode)
{
    parts.session.audioProcessed = true;
    parts.session.lastProcessedMode = mode;
}

void ProcessorJobTarget::stopRecording()
{
    parts.recorder.abandonRecording();
}
