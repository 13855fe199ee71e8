#include "processor/PexoraAudioProcessor.h"

#include "processor/HostStateBlob.h"
#include "processor/PlainFileName.h"

#include <array>
#include <cmath>
#include <filesystem>

// The state the host keeps in its project: one XML element in the
// framework's binary wrapper (magic, length, single-line text, zero byte).
//
// A project file comes from outside. Paths in it are used only where they
// cannot make the plug-in write into, or empty, a folder it did not make:
// the project folder name must be a single name, a stems location must be
// a "stems" folder of this plug-in's project layout, and stem names must be
// plain file names.

namespace
{
const juce::Identifier stateTag { "PexoraAudioProcessorState" };
const char* const stemsTag = "Stems";
const char* const stemTag = "Stem";

juce::File canonicalFolder(const juce::File& folder)
{
    std::error_code error;
    const auto path = std::filesystem::canonical(folder.getFullPathName().toStdString(), error);
    if (error)
        return {};
    return juce::File(juce::String(path.string()));
}

const juce::XmlElement* firstChildNamed(const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

juce::File chooseStemFile(const juce::File& folder, const juce::String& name)
{
    const auto wav = folder.getChildFile(name + ".wav");
    const auto flac = folder.getChildFile(name + ".flac");
    if (!wav.existsAsFile() && flac.existsAsFile())
        return flac;
    return wav;
}
}

juce::File PexoraAudioProcessor::ownStemsFolder(const juce::String& location)
{
    if (location.isEmpty() || !juce::File::isAbsolutePath(location) || location.startsWithChar('~'))
        return {};
    // Links and ".." are resolved first: the checks apply to the real folder.
    const auto stems = canonicalFolder(juce::File(location));
    if (stems == juce::File() || !stems.isDirectory() || stems.getFileName() != "stems")
        return {};
    const auto project = stems.getParentDirectory();
    if (!isPlainFileName(project.getFileName())
        || canonicalFolder(project.getChildFile("input")) != project.getChildFile("input"))
        return {};
    const auto parent = project.getParentDirectory();
    const auto audioFolder = canonicalFolder(getRootFolder().getChildFile("Audio"));
    const bool insideAudio = audioFolder != juce::File() && parent == audioFolder;
    // The shared cache (root/"cache") and a moved project (chosen/"Pexora"/name).
    const bool insidePexora = parent.getFileName() == "Pexora";
    return insideAudio || insidePexora ? stems : juce::File();
}

void PexoraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const juce::ScopedLock stemGuard(stemDataLock);

    juce::XmlElement root(stateTag);
    root.setAttribute("StateVersion", "2");
    root.setAttribute("Mode", separationMode);
    root.setAttribute("LastProcessedMode", lastProcessedMode);
    root.setAttribute("AudioProcessed", audioProcessed.load() ? "1" : "0");
    root.setAttribute("RecordingStartSample", juce::String(recordingStartSample.load()));
    root.setAttribute("UniqueAudioFolderName", uniqueAudioFolderName);
    root.setAttribute("EditorWidth", editorWidth);
    root.setAttribute("EditorHeight", editorHeight);
    root.setAttribute("StemsLocation", stemsFolder.getFullPathName());

    const auto parameters = parameterTree.copyState();
    if (parameters.isValid())
        if (auto xml = parameters.createXml())
            root.addChildElement(xml.release());

    const auto lists = copyStemLists();
    auto* stems = root.createNewChildElement(stemsTag);
    for (int i = 0; i < stemBuffers.size(); ++i)
    {
        auto* stem = stems->createNewChildElement(stemTag);
        stem->setAttribute("Index", i);
        stem->setAttribute("FilePath", lists.paths[i]);
        stem->setAttribute("Name", lists.names[i]);
        stem->setAttribute("KestrovaPresetFile", i < stemProcessors.size()
                                                     ? stemProcessors.getUnchecked(i)->replacementPresetPath
                                                     : juce::String());
    }

    copyXmlToBinary(root, destData);
}

void PexoraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = host_state_blob::parse(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateTag.toString()))
        return;

    const juce::ScopedLock loadGuard(stemLoadLock);
    const juce::ScopedLock stemGuard(stemDataLock);

    audioProcessed.store(xml->getBoolAttribute("AudioProcessed", false));
    separationMode = xml->getStringAttribute("Mode", "Full Mix");
    lastProcessedMode = xml->getStringAttribute("LastProcessedMode", "Full Mix");

    recordingStartSample.store(xml->getStringAttribute("RecordingStartSample").getLargeIntValue());
    // Saved at the rate the host ran at; the host restores at that rate (and
    // an unprepared processor takes it as the first prepared rate).
    timelineRate = preparedSampleRate;
    customPrintf("RecordingStartSample:%lld\n", (long long) recordingStartSample.load());

    const auto folderName = xml->getStringAttribute("UniqueAudioFolderName");
    customPrintf("UniqueAudioFolderName:%s\n", folderName.toRawUTF8());
    if (folderName.isNotEmpty())
    {
        if (isPlainFileName(folderName))
            uniqueAudioFolderName = folderName;
        else
        {
            // Not a folder name of ours: the project gets a fresh folder.
            customPrintf("Ignoring project folder name that is not a plain name\n");
            uniqueAudioFolderName = {};
        }
        create_audio_folder();
    }
    customPrintf("setStateInformation 1\n");

    editorWidth = xml->getIntAttribute("EditorWidth", 800);
    editorHeight = xml->getIntAttribute("EditorHeight", 630);

    const auto location = xml->getStringAttribute("StemsLocation");
    if (location.isNotEmpty() && juce::File::isAbsolutePath(location) && juce::File(location).exists())
    {
        auto stems = ownStemsFolder(location);
        if (stems != juce::File())
        {
            // A state restored twice in one process (a duplicated track) gives
            // the second instance a copy of its own.
            const auto own = projectFolderOfOurOwn(stems.getParentDirectory());
            if (own != stems.getParentDirectory())
            {
                stems = own.getChildFile("stems");
                uniqueAudioFolderName = own.getFileName();
            }
            stemsFolder = stems;
            inputFolder = stems.getParentDirectory().getChildFile("input");
            inputAudioFile = inputFolder.getChildFile("input.flac");
            noteProjectFolder();
            loadStems(stemsFolder, copyStemLists().names);
        }
        else
        {
            // Never adopted: the editor empties and the engine writes these folders.
            customPrintf("Ignoring stems location outside this plug-in's project folders: %s\n", location.toRawUTF8());
            create_audio_folder();
        }
    }

    // A loaded file lies in the input folder under its own name.
    if (inputFolder.getFullPathName().isNotEmpty())
        inputAudioFile = storedInputIn(inputFolder);

    if (const auto* parameters = firstChildNamed(*xml, parameterTree.state.getType().toString()))
    {
        // A value that is not a number would reach the audio as one: it takes the default.
        juce::XmlElement checked(*parameters);
        for (auto* param = checked.getFirstChildElement(); param != nullptr;)
        {
            auto* next = param->getNextElement();
            if (param->hasAttribute("value") && !std::isfinite(param->getDoubleAttribute("value")))
                checked.removeChildElement(param, true);
            param = next;
        }
        parameterTree.replaceState(juce::ValueTree::fromXml(checked));
    }
    customPrintf("setStateInformation 2\n");

    restoreStems(firstChildNamed(*xml, stemsTag));

    customPrintf("setStateInformation 4\n");
    stemsLoaded.store(true);
    customPrintf("setStateInformation 5\n");
    sendChangeMessage();
    customPrintf("setStateInformation end\n");
}

void PexoraAudioProcessor::restoreStems(const juce::XmlElement* stems)
{
    stemsLoaded.store(false);

    // Built aside and swapped in under stemLock, as a stem load does, so no
    // block reads a buffer while it is replaced.
    juce::OwnedArray<juce::AudioBuffer<float>> buffers;
    std::array<double, numStems> rates {};
    juce::StringArray paths, names;

    if (stems != nullptr && stemsFolder.getFullPathName().isNotEmpty() && stemsFolder.isDirectory())
    {
        const auto indexOf = [](const juce::XmlElement& element, int position) {
            return element.hasAttribute("Index") ? element.getIntAttribute("Index") : position;
        };
        // A later element for an index replaces an earlier one, so only the last
        // is read: a project listing one stem many times costs no more than seven.
        std::array<const juce::XmlElement*, numStems> lastElement {};
        int position = 0;
        for (auto* element : stems->getChildIterator())
        {
            const int index = indexOf(*element, position++);
            const auto name = element->getStringAttribute("Name");
            if (index >= 0 && index < numStems && (name.isEmpty() || isPlainFileName(name)))
                lastElement[(size_t) index] = element;
        }

        position = 0;
        for (auto* element : stems->getChildIterator())
        {
            const int index = indexOf(*element, position++);
            if (index < 0 || index >= numStems)
                continue;
            const auto name = element->getStringAttribute("Name");
            if (name.isNotEmpty() && !isPlainFileName(name))
            {
                customPrintf("Ignoring stem %d: its name is not a file name\n", index);
                continue;
            }
            if (lastElement[(size_t) index] != element)
                continue;
            const auto file = chooseStemFile(stemsFolder, name);

            // Each stem at its own index; indexes without an element stay empty.
            while (paths.size() <= index)
                paths.add({});
            while (names.size() <= index)
                names.add({});
            while (buffers.size() <= index)
                buffers.add(new juce::AudioBuffer<float>());
            // An element without a name names no file (a gap kept by an earlier save).
            paths.set(index, name.isEmpty() ? juce::String() : file.getFullPathName());
            names.set(index, name);

            // Read as written; the converter thread brings them to the host's rate.
            std::unique_ptr<juce::AudioBuffer<float>> buffer;
            rates[(size_t) index] = 0.0;
            if (name.isNotEmpty() && file.existsAsFile())
                buffer = readStemFile(file, 0.0, rates[(size_t) index]);
            if (buffer == nullptr)
                buffer = std::make_unique<juce::AudioBuffer<float>>();
            buffers.set(index, buffer.release(), true);

            const auto preset = element->getStringAttribute("KestrovaPresetFile");
            if (preset.isNotEmpty() && juce::File::isAbsolutePath(preset) && index < stemProcessors.size())
            {
                auto* chain = stemProcessors.getUnchecked(index);
                // The project keeps naming a preset that can't be read now (e.g. on a drive
                // that is not mounted), so the next save doesn't drop it.
                if (chain->loadKestrovaFile(juce::File(preset)) != 0)
                    chain->replacementPresetPath = preset;
            }
        }
    }

    juce::Array<float> startGains;
    for (int i = 0; i < buffers.size(); ++i)
        startGains.add(stemParameters[(size_t) i].gain->load());
    installStems(buffers, rates, startGains);
    {
        const juce::ScopedLock lock(stemListLock);
        stemFilePaths = paths;
        stemNames = names;
    }
    scheduleStemConversion();
    // The replaced buffers are released here, after no block can read them.
}
