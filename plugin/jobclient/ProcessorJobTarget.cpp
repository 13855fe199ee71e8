#include "jobclient/ProcessorJobTarget.h"

#include "processor/PexoraAudioProcessor.h"

ProcessorJobTarget::ProcessorJobTarget(PexoraAudioProcessor& p) : processor(p) {}

juce::File ProcessorJobTarget::inputFolder()
{
    return processor.inputFolder;
}
juce::File ProcessorJobTarget::stemsFolder()
{
    return processor.stemsFolder;
}
juce::File ProcessorJobTarget::lastRecordingFile()
{
    return processor.lastRecordingFile;
}
double ProcessorJobTarget::sampleRate()
{
    // Before the host prepares the processor its rate reads 0.
    const double rate = processor.getSampleRate();
    return rate > 0.0 ? rate : 44100.0;
}

bool ProcessorJobTarget::isStandalone()
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

void ProcessorJobTarget::setStemsLoaded(bool loaded)
{
    processor.stemsLoaded = loaded;
}

void ProcessorJobTarget::loadStems(const juce::File& folder, const juce::StringArray& names)
{
    processor.loadStems(folder, names);
}

juce::int64 ProcessorJobTarget::longestStemLength()
{
    return processor.longestStemLength.load();
}
void ProcessorJobTarget::setInputAudioFile(const juce::File& file)
{
    processor.inputAudioFile = file;
}

void ProcessorJobTarget::markProcessed(const juce::String& mode)
{
    processor.audioProcessed = true;
    processor.lastProcessedMode = mode;
}

void ProcessorJobTarget::stopRecording()
{
    const juce::ScopedLock lock(processor.writerLock);
    processor.threadedWriter.reset();
    processor.isRecording = false;
}
