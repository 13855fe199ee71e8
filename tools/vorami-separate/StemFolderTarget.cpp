#include "StemFolderTarget.h"

StemFolderTarget::StemFolderTarget(const juce::File& workFolder, const juce::File& outputFolder,
                                   FolderFileCopy::Existing existingStems, FolderFileCopy::Transfer transfer_)
    : output(outputFolder), existing(existingStems), transfer(transfer_)
{
    // Laid out like the plug-in's own project folders, which alone a job empties.
    const auto project = workFolder.getChildFile("Pexora").getChildFile("job");
    input = project.getChildFile("input");
    stems = project.getChildFile("stems");
    input.createDirectory();
    stems.createDirectory();
    formats.registerBasicFormats();
}

void StemFolderTarget::loadStems(const juce::File& folder, const juce::StringArray& names)
{
    longest = 0;
    writtenFiles.clear();
    failedCopies.clear();
    output.createDirectory();
    for (const auto& name : names)
    {
        auto file = folder.getChildFile(name + ".wav");
        if (!file.existsAsFile())
            file = folder.getChildFile(name + ".flac");
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        // A stem without frames (the input had none) is no stem: copying it
        // would leave empty files behind a run that reports failure.
        if (reader == nullptr || reader->lengthInSamples <= 0)
            continue;
        // A stem that exists counts even when it cannot be copied out: the
        // user is told where it lies instead of that there are no stems.
        longest = std::max<juce::int64>(longest, reader->lengthInSamples);
        // A stem of a long input is hundreds of megabytes: renamed, not copied, where it can be.
        const auto put = transfer == FolderFileCopy::Transfer::move ? FolderFileCopy::move : FolderFileCopy::copy;
        const auto reason = put(file.getFullPathName().toStdString(), output.getFullPathName().toStdString(),
                                file.getFileName().toStdString(), existing);
        if (!reason.empty())
            failedCopies.add("cannot copy " + file.getFileName() + " to " + output.getFullPathName() + ": "
                             + juce::String(reason));
        else
            writtenFiles.add(output.getChildFile(file.getFileName()).getFullPathName());
    }
}
