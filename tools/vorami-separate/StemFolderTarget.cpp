#include "StemFolderTarget.h"

StemFolderTarget::StemFolderTarget(const juce::File& workFolder, const juce::File& outputFolder)
    : output(outputFolder)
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
    output.createDirectory();
    for (const auto& name : names)
    {
        auto file = folder.getChildFile(name + ".wav");
        if (!file.existsAsFile())
            file = folder.getChildFile(name + ".flac");
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr)
            continue;
        const auto copy = output.getChildFile(file.getFileName());
        if (file.copyFileTo(copy))
        {
            writtenFiles.add(copy.getFullPathName());
            longest = std::max<juce::int64>(longest, reader->lengthInSamples);
        }
    }
}
