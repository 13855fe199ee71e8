/*
 * Writes the session into an XML blob for the host and brings it back. save collects values from
 * the parameter tree, the folders, the player and the recorder. restore lets the blob check and
 * the root tag decide first, then applies the parts in a fixed order: recording start, project
 * folder, stems folder, parameters and last the stems, whose files are looked up in the stems
 * folder settled before.
 */
#include "processor/HostState.h"

#include "processor/CustomPrintf.h"
#include "processor/HostStateBlob.h"
#include "processor/InputRecorder.h"
#include "processor/PlainFileName.h"
#include "processor/ProjectFolders.h"
#include "processor/StemPlayer.h"

#include <array>
#include <cmath>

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

// Compares tag names without regard to case and returns the first match; the element still belongs
// to the parent.
const juce::XmlElement* firstChildNamed(const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

// The WAV wins when both files exist. When neither does, the WAV path is returned all the same, so
// the result may name a file that is not there.
juce::File chooseStemFile(const juce::File& folder, const juce::String& name)
{
    const auto wav = folder.getChildFile(name + ".wav");
    const auto flac = folder.getChildFile(name + ".flac");
    if (!wav.existsAsFile() && flac.existsAsFile())
        return flac;
    return wav;
}
}

HostState::HostState(juce::AudioProcessorValueTreeState& parameters, ProjectFolders& projectFolders,
                     StemPlayer& stemPlayer, InputRecorder& inputRecorder)
    : parameterTree(parameters), folders(projectFolders), player(stemPlayer), recorder(inputRecorder)
{
}

void HostState::save(juce::MemoryBlock& destData)
{
    // Held for the whole write, so the stem lists, buffers and chains below are read under a
    // single hold of the lock.
    const juce::ScopedLock stemGuard(player.dataLock());

    juce::XmlElement root(stateTag);
    root.setAttribute("StateVersion", "2");
    root.setAttribute("Mode", separationMode);
    root.setAttribute("LastProcessedMode", lastProcessedMode);
    root.setAttribute("AudioProcessed", audioProcessed.load() ? "1" : "0");
    // Kept as text because an int attribute ends at 2147483647 samples, about 12.4 hours at 48
    // kHz; restore reads it back as 64 bits.
    root.setAttribute("RecordingStartSample", juce::String(recorder.recordingStartSample.load()));
    root.setAttribute("UniqueAudioFolderName", folders.uniqueAudioFolderName);
    root.setAttribute("EditorWidth", editorWidth);
    root.setAttribute("EditorHeight", editorHeight);
    root.setAttribute("StemsLocation", folders.stemsFolder.getFullPathName());

    const auto parameters = parameterTree.copyState();
    if (parameters.isValid())
        if (auto xml = parameters.createXml())
            root.addChildElement(xml.release());

    const auto lists = player.copyStemLists();
    auto* stems = root.createNewChildElement(stemsTag);
    const auto& chains = player.stemProcessors;
    for (int i = 0; i < player.stemBuffers.size(); ++i)
    {
        auto* stem = stems->createNewChildElement(stemTag);
        stem->setAttribute("Index", i);
        stem->setAttribute("FilePath", lists.paths[i]);
        stem->setAttribute("Name", lists.names[i]);
        // There may be fewer chains than stem buffers; a stem without one gets an empty preset
        // path.
        stem->setAttribute("KestrovaPresetFile",
                           i < chains.size() ? chains.getUnchecked(i)->replacementPresetPath : juce::String());
    }

    juce::AudioProcessor::copyXmlToBinary(root, destData);
}

bool HostState::restore(const void* data, int sizeInBytes)
{
    const auto xml = host_state_blob::parse(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateTag.toString()))
        return false;

    // The load lock comes before the data lock. Code that needs both must take them in this order,
    // or two threads could wait for each other forever.
    const juce::ScopedLock loadGuard(player.loadLock());
    const juce::ScopedLock stemGuard(player.dataLock());

    audioProcessed.store(xml->getBoolAttribute("AudioProcessed", false));
    separationMode = xml->getStringAttribute("Mode", "Full Mix");
    lastProcessedMode = xml->getStringAttribute("LastProcessedMode", "Full Mix");

    // A missing attribute reads as position 0. The rate goes along because a sample position means
    // a place in time only together with its rate.
    recorder.restoreStart(xml->getStringAttribute("RecordingStartSample").getLargeIntValue(), player.preparedRate());
    customPrintf("RecordingStartSample:%lld\n", (long long) recorder.recordingStartSample.load());

    const auto folderName = xml->getStringAttribute("UniqueAudioFolderName");
    customPrintf("UniqueAudioFolderName:%s\n", folderName.toRawUTF8());
    if (folderName.isNotEmpty())
    {
        if (isPlainFileName(folderName))
            folders.uniqueAudioFolderName = folderName;
        else
        {
            // Not a folder name of ours: the project gets a fresh folder.
            customPrintf("Ignoring project folder name that is not a plain name\n");
            folders.uniqueAudioFolderName = {};
        }
        folders.create_audio_folder();
    }
    customPrintf("setStateInformation 1\n");

    editorWidth = xml->getIntAttribute("EditorWidth", 800);
    editorHeight = xml->getIntAttribute("EditorHeight", 630);

    const auto location = xml->getStringAttribute("StemsLocation");
    // The absolute-path test comes first because juce::File must not be built from a relative
    // path. A location that no longer exists is passed over, and the stems folder stays as it is
    // at this point.
    if (location.isNotEmpty() && juce::File::isAbsolutePath(location) && juce::File(location).exists())
    {
        const auto stems = ProjectFolders::ownStemsFolder(location);
        if (stems != juce::File())
        {
            folders.adoptStemsFolder(stems);
            // These are the names the player holds now; the ones saved in the project arrive with
            // restoreStems further down.
            player.loadStems(folders.stemsFolder, player.copyStemLists().names);
        }
        else
        {
            // Never adopted: the editor empties and the engine writes these folders.
            customPrintf("Ignoring stems location outside this plug-in's project folders: %s\n", location.toRawUTF8());
            folders.create_audio_folder();
        }
    }

    // A loaded file lies in the input folder under its own name.
    if (folders.inputFolder.getFullPathName().isNotEmpty())
        folders.inputAudioFile = ProjectFolders::storedInputIn(folders.inputFolder);

    // Without a matching child the current parameter values stay as they are.
    if (const auto* parameters = firstChildNamed(*xml, parameterTree.state.getType().toString()))
    {
        // A value that is not a number would reach the audio as one: it takes the default.
        juce::XmlElement checked(*parameters);
        for (auto* param = checked.getFirstChildElement(); param != nullptr;)
        {
            // Fetched before the check, since removing param deletes it and its link to the next
            // element.
            auto* next = param->getNextElement();
            // Infinities are dropped here as well as NaN. An element without a value attribute is
            // kept.
            if (param->hasAttribute("value") && !std::isfinite(param->getDoubleAttribute("value")))
                checked.removeChildElement(param, true);
            param = next;
        }
        parameterTree.replaceState(juce::ValueTree::fromXml(checked));
    }
    customPrintf("setStateInformation 2\n");

    // Has to come after the stems folder is settled, because the stem files are looked up in it.
    // The argument is null when the project has no stems element.
    restoreStems(firstChildNamed(*xml, stemsTag));

    customPrintf("setStateInformation 4\n");
    // Raised only after restoreStems has returned, and also when no stem was restored.
    player.stemsLoaded.store(true);
    customPrintf("setStateInformation 5\n");
    return true;
}

// Works in two passes: the first notes the last acceptable element for each index, the second
// reports refused names and collects the noted elements. The collected stems keep the order of the
// XML, not that of their indices.
void HostState::restoreStems(const juce::XmlElement* stems)
{
    juce::Array<StemPlayer::SavedStem> saved;
    const auto& stemsFolder = folders.stemsFolder;
    if (stems != nullptr && stemsFolder.getFullPathName().isNotEmpty() && stemsFolder.isDirectory())
    {
        // An element without an index takes its position among its siblings. Both passes advance
        // the position for every child, skipped ones included, so an element gets the same index
        // in both.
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
            // An element with a refused name does not displace an earlier good one: if the first
            // of two elements for index 3 is acceptable and the second is not, the first is
            // restored. The range test must stay ahead of the array access.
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
            // Compares addresses, not contents, so two identical elements for one index still
            // yield one stem.
            if (lastElement[(size_t) index] != element)
                continue;
            saved.add(
                { index, name, chooseStemFile(stemsFolder, name), element->getStringAttribute("KestrovaPresetFile") });
        }
    }
    // Also called with an empty list, when the stems element or the folder is missing.
    player.restoreStems(saved);
}
