#pragma once

#include "FolderFileCopy.h"
#include "jobclient/JobTarget.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

// The processor side of a job for the command line: a private project
// folder for the engine, and stem "loading" that checks each stem file reads
// as audio and moves it into the output folder, or copies it where that lies
// on another file system (see FolderFileCopy), noting each one that fails.
class StemFolderTarget : public JobTarget
{
public:
    // `existingStems`: whether a stem file that appears in the output folder
    // during the run is replaced (the folder itself is checked before the run).
    // `transfer`: whether the stems leave the work folder (moved) or stay there (copied).
    StemFolderTarget(const juce::File& workFolder, const juce::File& outputFolder,
                     FolderFileCopy::Existing existingStems = FolderFileCopy::Existing::replace,
                     FolderFileCopy::Transfer transfer = FolderFileCopy::Transfer::move);

    juce::File inputFolder() override { return input; }
    juce::File stemsFolder() override { return stems; }
    juce::File lastRecordingFile() override { return {}; }
    double sampleRate() override { return 44100.0; }
    // Stems at the input file's own rate, as in the standalone wrapper.
    bool isStandalone() override { return true; }
    void setStemsLoaded(bool) override {}
    void loadStems(const juce::File& folder, const juce::StringArray& names) override;
    juce::int64 longestStemLength() override { return longest; }
    void setInputAudioFile(const juce::File&) override {}
    void markProcessed(const juce::String&) override {}
    void stopRecording() override {}

    juce::StringArray writtenFiles;
    juce::StringArray failedCopies; // one reason per stem that did not reach the output folder

private:
    juce::File input, stems, output;
    const FolderFileCopy::Existing existing;
    const FolderFileCopy::Transfer transfer;
    juce::AudioFormatManager formats;
    std::atomic<juce::int64> longest { 0 };
};
