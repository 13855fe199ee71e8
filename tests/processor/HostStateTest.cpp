/*
 * Checks that a plug-in processor writes its settings, parameters and stems into the host's state
 * blob and takes them back, and how it treats old, damaged, foreign or costly blobs. Small helpers
 * build state XML as text, blobOf or rawBlob wraps it in the binary form, restore hands it to a
 * processor, and the tests then read the processor's fields and the folders on disk. Projects are
 * made below one common root folder, so a new test needs a project name of its own. Stem files
 * carry their index in both length and level, which lets a check tell which file landed in which
 * slot.
 */
#include <gtest/gtest.h>

#include "RecStateHelpers.h"
#include "common/FifoRelease.h"
#include "common/TestSandbox.h"

#include "processor/HostStateBlob.h"
#include "sampler/FileRateBounds.h"
#include "sampler/PresetStaging.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <atomic>
#include <thread>

using namespace recstate_test;

namespace
{
juce::File tempFolder(const char* prefix)
{
    return juce::File(juce::String(testing_sandbox::makeTempFolder(prefix).string()));
}

juce::AudioBuffer<float> stemAudio(int stem, int length)
{
    // The level encodes where a sample came from: stem 3, channel 0, frame 0 gives 0.04. The ramp
    // adds at most 0.00096, less than the 0.001 between channels, which is less than the 0.01
    // between stems, so a comparison within 1e-6 catches a wrong stem, channel or nearby frame.
    return makeBuffer(2, length, [stem](int c, int k) {
        return 0.01f * (float) (stem + 1) + 0.001f * (float) c + 1.0e-5f * (float) (k % 97);
    });
}

juce::MemoryBlock blobOf(const juce::String& xml)
{
    // The text must be well-formed XML: parseXML returns null otherwise, and the result is
    // dereferenced at once. Because the text is parsed and written again, its original quoting and
    // spacing do not reach the blob; rawBlob is there for tests that depend on them.
    juce::MemoryBlock blob;
    PexoraAudioProcessor::copyXmlToBinary(*juce::parseXML(xml), blob);
    return blob;
}

void restore(PexoraAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation(blob.getData(), (int) blob.getSize());
}

// A project folder of this plug-in with the stem files of the given names.
juce::File makeProjectStems(const juce::File& project, const juce::StringArray& names, int length = 1000)
{
    // The input folder beside stems is part of the project layout, and the tests that adopt a
    // location expect inputFolder to be this sibling.
    project.getChildFile("input").createDirectory();
    const auto stems = project.getChildFile("stems");
    stems.createDirectory();
    // File i gets length + i frames. With the default of 1000, the second name has 1001 frames and
    // the fourth 1003, so a buffer's length names the file it was read from.
    for (int i = 0; i < names.size(); ++i)
        writeAudioFile(stems.getChildFile(names[i] + ".wav"), stemAudio(i, length + i));
    return stems;
}

juce::String stateWith(const juce::String& attributes, const juce::String& children = {})
{
    // Attributes and children are pasted in unescaped, so a caller has to pass text that is
    // already valid XML.
    return "<PexoraAudioProcessorState " + attributes + ">" + children + "</PexoraAudioProcessorState>";
}

// The folder's path followed by enough "../" to reach "/".
juce::String upToTheTop(const juce::File& folder)
{
    // For /a/b the result is /a/b/../../, one step up per level. The loop ends because the root
    // folder is its own parent.
    juce::String path = folder.getFullPathName() + "/";
    for (auto f = folder; f != f.getParentDirectory(); f = f.getParentDirectory())
        path << "../";
    return path;
}

juce::String stemElement(int index, const juce::String& name)
{
    // The index is written unchecked, so a test can pass values outside the stem range, such as 9
    // or -1.
    return "<Stem Index=\"" + juce::String(index) + "\" Name=\"" + name + "\"/>";
}
}

TEST(HostState, RoundTripRestoresEverything)
{
    const auto presetSample = tempFolder("preset").getChildFile("kick sample.wav");
    writeAudioFile(presetSample, makeBuffer(1, 2000, [](int, int k) { return k < 50 ? 0.8f : 0.0f; }), 44100.0, 24);

    // These outlive the inner scope, since the folder names have to be compared after the first
    // processor is gone.
    juce::MemoryBlock blob;
    juce::String folderName, stemsPath;
    {
        // The first host is destroyed before the second one restores. While an instance that uses
        // the folder is still alive, a second instance gets a different folder, and the checks for
        // the same folder name and stems path would fail.
        Host host;
        auto& p = host.processor;
        std::vector<juce::AudioBuffer<float>> stems;
        for (int i = 0; i < numStems; ++i)
            stems.push_back(stemAudio(i, 3000 + 10 * i));
        loadStemsFromBuffers(p, stems);
        // The values set from here on differ from the defaults, so a field that was not saved or
        // not read back shows up as its default.
        p.separationMode = "Drum Track";
        p.lastProcessedMode = "Drum Track";
        p.audioProcessed.store(true);
        // A negative start has to keep its sign through the text form.
        p.recordingStartSample.store(-3969);
        p.editorWidth = 1024;
        p.editorHeight = 700;
        setParameter(p, "gain2", 0.5f);
        setParameter(p, "solo4", 1.0f);
        setParameter(p, "gateThreshold3", -30.0f);
        // loadKestrovaFile returns 0 on success. This is an ASSERT because the preset path checked
        // at the end means nothing if the sample never loaded.
        ASSERT_EQ(p.stemProcessors[0]->loadKestrovaFile(presetSample), 0);
        folderName = p.uniqueAudioFolderName;
        stemsPath = p.stemsFolder.getFullPathName();
        p.getStateInformation(blob);
    }

    Host host;
    auto& p = host.processor;
    restore(p, blob);
    EXPECT_EQ(p.separationMode, "Drum Track");
    EXPECT_EQ(p.lastProcessedMode, "Drum Track");
    EXPECT_TRUE(p.audioProcessed.load());
    EXPECT_EQ(p.recordingStartSample.load(), -3969);
    EXPECT_EQ(p.editorWidth, 1024);
    EXPECT_EQ(p.editorHeight, 700);
    EXPECT_EQ(p.uniqueAudioFolderName, folderName);
    EXPECT_EQ(p.stemsFolder.getFullPathName(), stemsPath);
    // The checks tie the input paths to the stems folder: the input folder is its sibling, and the
    // input file has a fixed name in there.
    EXPECT_EQ(p.inputFolder, p.stemsFolder.getSiblingFile("input"));
    EXPECT_EQ(p.inputAudioFile, p.inputFolder.getChildFile("input.flac"));
    EXPECT_FLOAT_EQ(parameterValue(p, "gain2"), 0.5f);
    EXPECT_FLOAT_EQ(parameterValue(p, "solo4"), 1.0f);
    EXPECT_FLOAT_EQ(parameterValue(p, "gateThreshold3"), -30.0f);
    EXPECT_TRUE(p.stemsLoaded.load());
    ASSERT_EQ(p.stemBuffers.size(), numStems);
    EXPECT_EQ(p.stemNames, stemFileNames);
    for (int i = 0; i < numStems; ++i)
    {
        EXPECT_EQ(p.stemBuffers[i]->getNumSamples(), 3000 + 10 * i);
        EXPECT_NEAR(p.stemBuffers[i]->getSample(1, 5), stemAudio(i, 10).getSample(1, 5), 1e-6f);
        EXPECT_EQ(p.stemFilePaths[i], p.stemsFolder.getChildFile(stemFileNames[i] + ".wav").getFullPathName());
    }
    // The last of the seven stems is the longest: 3000 + 10 * 6 = 3060 frames.
    EXPECT_EQ(p.longestStemLength.load(), 3060);
    EXPECT_EQ(p.stemProcessors[0]->replacementPresetPath, presetSample.getFullPathName());
    EXPECT_TRUE(p.stemProcessors[1]->replacementPresetPath.isEmpty());
}

TEST(HostState, BlobIsTheFrameworksSingleLineXmlWrapper)
{
    Host host;
    auto& p = host.processor;
    // No preset is loaded here, which matters for the last check: the preset attribute is expected
    // even for a stem without one.
    loadStemsFromBuffers(p, std::vector<juce::AudioBuffer<float>>(numStems, stemAudio(0, 100)));
    juce::MemoryBlock blob;
    p.getStateInformation(blob);

    const auto* bytes = static_cast<const unsigned char*>(blob.getData());
    const auto size = blob.getSize();
    // Nine bytes are the frame around the text: four of magic, four of length and one closing
    // zero. The reads below need at least these.
    ASSERT_GT(size, 9u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x43);
    EXPECT_EQ(bytes[2], 0x32);
    EXPECT_EQ(bytes[3], 0x21);
    // The stored length counts the text alone, without the eight header bytes and the terminator.
    // A blob of 109 bytes therefore stores 100.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), (juce::uint32)(size - 9));
    EXPECT_EQ(bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8), (int) size - 9);
    // The document has to stay on one line, with a space instead of a line break after the XML
    // declaration, as the expected prefix below spells out.
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_TRUE(
        text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PexoraAudioProcessorState StateVersion=\"2\" "
                        "Mode=\"Full Mix\" LastProcessedMode=\"Full Mix\" AudioProcessed=\"0\" "
                        "RecordingStartSample=\"0\" UniqueAudioFolderName=\""))
        << text;
    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    // Attribute order is part of what is pinned here, although XML itself gives it no meaning. A
    // new attribute has to be added to this list at its place, as the count is compared too.
    const juce::StringArray order {
        "StateVersion",          "Mode",        "LastProcessedMode", "AudioProcessed", "RecordingStartSample",
        "UniqueAudioFolderName", "EditorWidth", "EditorHeight",      "StemsLocation"
    };
    ASSERT_EQ(xml->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ(xml->getAttributeName(i), order[i]);
    ASSERT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getTagName(), "PexoraParameters");
    // Adding a parameter to the saved state, or taking one away, changes this count.
    EXPECT_EQ(xml->getChildElement(0)->getNumChildElements(), 119);
    const auto* stems = xml->getChildElement(1);
    EXPECT_EQ(stems->getTagName(), "Stems");
    ASSERT_EQ(stems->getNumChildElements(), numStems);
    const auto* third = stems->getChildElement(2);
    EXPECT_EQ(third->getStringAttribute("Index"), "2");
    EXPECT_EQ(third->getStringAttribute("Name"), "hh");
    // The fourth attribute, at index 3, is looked up by position, so the order within a stem
    // element is fixed as well.
    EXPECT_EQ(third->getAttributeName(3), "KestrovaPresetFile");
}

TEST(HostState, OldOrPartialBlobsTakeTheDefaults)
{
    // Each row gives attributes and the state expected from them. The boolean is read by its
    // leading letter or digit after white space, so " yes" counts as true. The start of
    // -123456789012 does not fit in 32 bits and shows that the value is read as 64 bits, while
    // text that is no number gives 0.
    const struct
    {
        const char* name;
        juce::String attributes;
        bool audioProcessed;
        const char* mode;
        int width, height;
        juce::int64 start;
    } cases[] = {
        { "no attributes", "", false, "Full Mix", 800, 630, 0 },
        { "AudioProcessed true", "AudioProcessed=\"true\"", true, "Full Mix", 800, 630, 0 },
        { "AudioProcessed yes", "AudioProcessed=\" yes\"", true, "Full Mix", 800, 630, 0 },
        { "AudioProcessed 0", "AudioProcessed=\"0\"", false, "Full Mix", 800, 630, 0 },
        { "width only", "EditorWidth=\"900\"", false, "Full Mix", 900, 630, 0 },
        { "mode and start", "Mode=\"Drum Track\" RecordingStartSample=\"-123456789012\"", false, "Drum Track", 800, 630,
          -123456789012LL },
        { "start not a number", "RecordingStartSample=\"soon\"", false, "Full Mix", 800, 630, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PexoraAudioProcessor p;
        // Width, mode and start begin away from their defaults. If a restore merely skipped a
        // missing attribute, the old 1, "Drum Track" or 77 would remain and the row would fail.
        p.editorWidth = 1;
        p.separationMode = "Drum Track";
        p.recordingStartSample.store(77);
        restore(p, blobOf(stateWith(c.attributes)));
        EXPECT_EQ(p.audioProcessed.load(), c.audioProcessed);
        EXPECT_EQ(p.separationMode, c.mode);
        // This holds for the row with Mode="Drum Track" as well: the last processed mode has its
        // own default and is not derived from Mode.
        EXPECT_EQ(p.lastProcessedMode, "Full Mix");
        EXPECT_EQ(p.editorWidth, c.width);
        EXPECT_EQ(p.editorHeight, c.height);
        EXPECT_EQ(p.recordingStartSample.load(), c.start);
        // A state without stems still ends as loaded, with an empty list, so code that waits for
        // the flag does not wait forever.
        EXPECT_TRUE(p.stemsLoaded.load());
        EXPECT_EQ(p.stemBuffers.size(), 0);
        // Neither a project folder name nor a stems location: the folders stay unset.
        EXPECT_EQ(p.stemsFolder, juce::File());
    }
}

// An older state that lacks parameters gives those their defaults.
TEST(HostState, PartialParametersRestoreTheNamedOnesAndDefaultTheRest)
{
    // Two parameters are moved off their defaults and then left out of the state. They have to
    // return to 1 and 0, not keep what this instance had before, while the named gain1 takes 0.25.
    PexoraAudioProcessor p;
    setParameter(p, "gain5", 1.5f);
    setParameter(p, "gateEnable2", 1.0f);
    restore(p, blobOf(stateWith("", "<PexoraParameters><PARAM id=\"gain1\" value=\"0.25\"/></PexoraParameters>")));
    EXPECT_FLOAT_EQ(parameterValue(p, "gain1"), 0.25f);
    EXPECT_FLOAT_EQ(parameterValue(p, "gain5"), 1.0f);
    EXPECT_FLOAT_EQ(parameterValue(p, "gateEnable2"), 0.0f);

    // Without a parameters element the parameters stay as they are.
    setParameter(p, "gain5", 1.5f);
    // The difference from the first half is the missing element: an incomplete list resets what it
    // leaves out, no list at all leaves the parameters untouched.
    restore(p, blobOf(stateWith("Mode=\"Drum Track\"")));
    EXPECT_FLOAT_EQ(parameterValue(p, "gain5"), 1.5f);
}

TEST(HostState, ParameterValuesThatAreNotNumbersTakeTheDefaults)
{
    // NaN needs its own handling, because ordered comparisons with it are false and a range clamp
    // built from them lets it through. The third entry is a proper number and shows that one bad
    // value does not discard the others.
    PexoraAudioProcessor p;
    restore(p, blobOf(stateWith("", "<PexoraParameters><PARAM id=\"gain0\" value=\"nan\"/>"
                                    "<PARAM id=\"gateRelease1\" value=\"nan\"/>"
                                    "<PARAM id=\"gain2\" value=\"0.5\"/></PexoraParameters>")));
    EXPECT_FLOAT_EQ(parameterValue(p, "gain0"), 1.0f);
    EXPECT_FLOAT_EQ(parameterValue(p, "gateRelease1"), 100.0f);
    EXPECT_FLOAT_EQ(parameterValue(p, "gain2"), 0.5f);
}

TEST(HostState, UnusableBlobsChangeNothing)
{
    // The base blob is a good one, and the variants derived from it differ in one respect, so a
    // refusal can be put down to that respect. Its mode and width are not the defaults, so an
    // accepted blob would be noticed.
    auto valid = blobOf(stateWith("Mode=\"Drum Track\" EditorWidth=\"1000\""));
    auto otherMagic = valid;
    // The first magic byte is 0x56 in a valid blob.
    static_cast<char*>(otherMagic.getData())[0] = 0x55;
    auto zeroLength = valid;
    // The second 32-bit word holds the text length. The text itself is still there, so the blob
    // fails on its header alone.
    static_cast<juce::uint32*>(zeroLength.getData())[1] = 0;
    const auto otherRoot = blobOf("<OtherState Mode=\"Drum Track\" EditorWidth=\"1000\"/>");
    juce::MemoryBlock notXml;
    {
        // The stream trims the block to the written size when it is destroyed, so this scope has
        // to close before the blob is used.
        juce::MemoryOutputStream out(notXml, false);
        // Magic, length and terminator are right here, which takes the blob past the header checks
        // and leaves the text as the reason to refuse it.
        out.writeInt(0x21324356);
        out.writeInt(5);
        out.write("abcde", 5);
        out.writeByte(0);
    }
    const struct
    {
        const char* name;
        juce::MemoryBlock blob;
    } cases[] = {
        { "eight bytes", juce::MemoryBlock(valid.getData(), 8) },
        { "other magic", otherMagic },
        { "zero length", zeroLength },
        { "other root", otherRoot },
        { "not xml", notXml },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PexoraAudioProcessor p;
        // A restore sets this flag even when it finds no stems. Clearing it first shows that a
        // refused blob does not get as far as the stem loading.
        p.stemsLoaded.store(false);
        restore(p, c.blob);
        EXPECT_EQ(p.separationMode, "Full Mix");
        EXPECT_EQ(p.editorWidth, 800);
        EXPECT_FALSE(p.stemsLoaded.load());
    }
    // The root's name is compared without regard to case.
    PexoraAudioProcessor p;
    restore(p, blobOf("<pexoraaudioprocessorstate Mode=\"Drum Track\"/>"));
    EXPECT_EQ(p.separationMode, "Drum Track");
}

TEST(HostState, EachStemIsRestoredAtItsIndex)
{
    const auto project = ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("indexproject");
    // The files get lengths by their place in stemFileNames: snare 1001, toms 1003 and other 1006
    // frames.
    const auto stems = makeProjectStems(project, stemFileNames);
    Host host;
    auto& p = host.processor;
    // The elements are out of order, and the list element is spelled in lower case, unlike the
    // name used when saving. It still has to be found.
    restore(p, blobOf(stateWith("StemsLocation=\"" + stems.getFullPathName() + "\"",
                                "<stems>" + stemElement(3, "toms") + stemElement(1, "snare") + stemElement(9, "kick")
                                    + stemElement(-1, "kick") + "<Stem Name=\"other\"/></stems>")));
    EXPECT_TRUE(p.stemsLoaded.load());
    // Index 9 and -1 are skipped; the element without an index takes its position, 4.
    ASSERT_EQ(p.stemBuffers.size(), 5);
    // The list reaches up to the highest index used, 4, which makes five entries. Slots 0 and 2
    // were never named and hold an empty name and an empty buffer, so that a slot's position
    // remains its stem index.
    ASSERT_EQ(p.stemNames.size(), 5);
    const juce::StringArray expectedNames { "", "snare", "", "toms", "other" };
    EXPECT_EQ(p.stemNames, expectedNames);
    EXPECT_EQ(p.stemBuffers[0]->getNumSamples(), 0);
    EXPECT_EQ(p.stemBuffers[1]->getNumSamples(), 1001);
    EXPECT_EQ(p.stemBuffers[2]->getNumSamples(), 0);
    EXPECT_EQ(p.stemBuffers[3]->getNumSamples(), 1003);
    EXPECT_EQ(p.stemBuffers[4]->getNumSamples(), 1006);
    EXPECT_NEAR(p.stemBuffers[3]->getSample(0, 0), stemAudio(3, 10).getSample(0, 0), 1e-6f);
    // The longest stem is other, in slot 4. Its 1006 frames come from its file, not from its slot.
    EXPECT_EQ(p.longestStemLength.load(), 1006);
    EXPECT_EQ(p.stemFilePaths[3], stems.getChildFile("toms.wav").getFullPathName());
}

TEST(HostState, PresetThatCannotBeReadNowStaysInTheProject)
{
    const auto project = ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("presetproject");
    const auto stems = makeProjectStems(project, { "kick" });
    const juce::String missing = "/media/unmounted-drive/kick.vek";
    Host host;
    auto& p = host.processor;
    restore(p, blobOf(stateWith("StemsLocation=\"" + stems.getFullPathName() + "\"",
                                "<Stems><Stem Index=\"0\" Name=\"kick\" KestrovaPresetFile=\"" + missing
                                    + "\"/></Stems>")));
    // The path is kept although loading failed. Dropping it would lose the user's choice at the
    // next save, merely because a drive was not mounted when the project was opened.
    EXPECT_EQ(p.stemProcessors[0]->replacementPresetPath, missing);

    juce::MemoryBlock blob;
    // The second half saves again and looks into the XML, since a path that is kept in memory but
    // not written would still be lost.
    p.getStateInformation(blob);
    const auto xml = PexoraAudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
    ASSERT_NE(xml, nullptr);
    const auto* saved = xml->getChildByName("Stems");
    ASSERT_NE(saved, nullptr);
    ASSERT_GT(saved->getNumChildElements(), 0);
    EXPECT_EQ(saved->getChildElement(0)->getStringAttribute("KestrovaPresetFile"), missing);
}

TEST(HostState, FlacStemIsTakenWhenItsWavIsMissing)
{
    const auto project = ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("flacproject");
    // An empty name list makes the folders without any WAV file, so the FLAC written next is the
    // sole candidate for the stem.
    const auto stems = makeProjectStems(project, {});
    writeAudioFile(stems.getChildFile("kick.flac"), stemAudio(0, 500), 44100.0, 16);
    Host host;
    auto& p = host.processor;
    restore(p, blobOf(stateWith("StemsLocation=\"" + stems.getFullPathName() + "\"",
                                "<Stems>" + stemElement(0, "kick") + "</Stems>")));
    ASSERT_EQ(p.stemBuffers.size(), 1);
    EXPECT_EQ(p.stemBuffers[0]->getNumSamples(), 500);
    // The recorded path has to name the file that was really read, with its own extension.
    EXPECT_EQ(p.stemFilePaths[0], stems.getChildFile("kick.flac").getFullPathName());
}

TEST(HostState, StemsLocationThatNoLongerExistsKeepsTheProjectFolder)
{
    Host host;
    auto& p = host.processor;
    restore(p, blobOf(stateWith("UniqueAudioFolderName=\"gonefolder\" StemsLocation=\"/no/such/Pexora/x/stems\"")));
    // With the location gone, the folder is built from the project name below the plug-in's own
    // root, and it is created on disk rather than just named.
    EXPECT_EQ(p.stemsFolder, ProjectFolders::getRootFolder().getChildFile("Audio/gonefolder/stems"));
    EXPECT_TRUE(p.stemsFolder.isDirectory());
}

// A project file is outside input: its paths must never point the plug-in
// (which empties its input and stems folders and writes into them) at a
// folder that it did not make.
TEST(HostState, ForeignLocationsAndNamesAreNeverAdopted)
{
    const auto outside = tempFolder("outside");
    const auto userFiles = outside.getChildFile("Documents");
    userFiles.createDirectory();
    userFiles.getChildFile("precious.txt").replaceWithText("keep me");
    const auto plainStems = outside.getChildFile("stems");
    // This fills the same folder that plainStems names, with readable stems and an input folder
    // beside it. If the location were adopted, kick would load and the length check below would
    // see it.
    makeProjectStems(outside, stemFileNames);
    // A folder of the right shape whose "stems" is a link to the user's files.
    const auto linkedProject = outside.getChildFile("Pexora").getChildFile("linked");
    // By its names alone this looks like a project moved elsewhere. What gives it away is the
    // link, so a check on the path's text would let it through.
    linkedProject.getChildFile("input").createDirectory();
    ASSERT_TRUE(userFiles.createSymbolicLink(linkedProject.getChildFile("stems"), true));

    const auto audioFolder = ProjectFolders::getRootFolder().getChildFile("Audio");
    // The dot-dot path goes through this folder, and the file system resolves ".." only through
    // folders that exist. Without it that case would fail to resolve and prove nothing.
    audioFolder.createDirectory();
    // The dot-dot row begins with the path of the real Audio folder, climbs to "/" and descends
    // into plainStems; substring(1) drops the slash that is already there. A test for the right
    // prefix would accept it. The last two rows attack the folder name instead of the location.
    const struct
    {
        const char* name;
        juce::String attributes;
    } cases[] = {
        { "a stems folder outside any project", "StemsLocation=\"" + plainStems.getFullPathName() + "\"" },
        { "any user folder", "StemsLocation=\"" + userFiles.getFullPathName() + "\"" },
        { "a link out of a project layout",
          "StemsLocation=\"" + linkedProject.getChildFile("stems").getFullPathName() + "\"" },
        { "dot-dot out of the projects",
          "StemsLocation=\"" + upToTheTop(audioFolder) + plainStems.getFullPathName().substring(1) + "\"" },
        { "relative location", "StemsLocation=\"stems\"" },
        { "folder name with a path", "UniqueAudioFolderName=\"../../" + outside.getFileName() + "\"" },
        { "folder name dot-dot", "UniqueAudioFolderName=\"..\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        auto& p = host.processor;
        restore(p, blobOf(stateWith(c.attributes, "<Stems>" + stemElement(0, "kick") + "</Stems>")));
        const auto audio = ProjectFolders::getRootFolder().getChildFile("Audio");
        // Two results are allowed: no folder at all, or a new project directly below Audio.
        if (p.stemsFolder != juce::File())
        {
            // A fresh project folder of the plug-in's own.
            EXPECT_EQ(p.stemsFolder.getParentDirectory().getParentDirectory(), audio)
                << p.stemsFolder.getFullPathName();
            // A generated name has 32 characters, so neither ".." nor a name with a path in it can
            // have been taken over from the state.
            EXPECT_EQ(p.uniqueAudioFolderName.length(), 32) << p.uniqueAudioFolderName;
            EXPECT_EQ(p.inputFolder, p.stemsFolder.getSiblingFile("input"));
        }
        EXPECT_FALSE(p.stemsFolder.isAChildOf(outside));
        EXPECT_FALSE(p.inputFolder.isAChildOf(outside));
        // Taken literally, "../../name" below Audio leads to a sibling of the root folder, so that
        // is where a wrongly created project would appear.
        EXPECT_FALSE(ProjectFolders::getRootFolder().getSiblingFile(outside.getFileName()).exists());
        // The state asks for kick and plainStems holds one, so a length of 0 shows that nothing
        // was read from there.
        EXPECT_EQ(p.longestStemLength.load(), 0);
        EXPECT_TRUE(p.stemsLoaded.load());
    }
    EXPECT_EQ(userFiles.getChildFile("precious.txt").loadFileAsString(), "keep me");
    EXPECT_FALSE(outside.getSiblingFile("stems").exists());
}

TEST(HostState, OwnProjectLayoutsAreAdopted)
{
    // This project lies outside the root folder but below a folder named Pexora. That separates it
    // from the refused stems folder in the test above, which also has an input folder beside it.
    const auto moved = tempFolder("moved").getChildFile("Pexora").getChildFile("movedproject");
    const struct
    {
        const char* name;
        juce::File stems;
    } cases[] = {
        { "per-project folder",
          makeProjectStems(ProjectFolders::getRootFolder().getChildFile("Audio/own"), stemFileNames) },
        { "shared cache", makeProjectStems(ProjectFolders::getRootFolder().getChildFile("cache"), stemFileNames) },
        { "moved stems folder", makeProjectStems(moved, stemFileNames) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        auto& p = host.processor;
        restore(p, blobOf(stateWith("StemsLocation=\"" + c.stems.getFullPathName() + "\"",
                                    "<Stems>" + stemElement(0, "kick") + stemElement(1, "snare") + "</Stems>")));
        EXPECT_EQ(p.stemsFolder, c.stems);
        EXPECT_EQ(p.inputFolder, c.stems.getSiblingFile("input"));
        ASSERT_EQ(p.stemBuffers.size(), 2);
        // Slot 1 is the second file written, hence 1001 frames: the stems were read from the
        // adopted folder and not just named.
        EXPECT_EQ(p.stemBuffers[1]->getNumSamples(), 1001);
    }
}

TEST(HostState, StemNamesThatAreNotFileNamesAreSkipped)
{
    const auto stems = makeProjectStems(ProjectFolders::getRootFolder().getChildFile("Audio/names"), stemFileNames);
    // The file sits where "../secret" plus ".wav" would lead from the stems folder, so the name
    // points at something that exists and is refused for its form, not because the file is
    // missing.
    stems.getParentDirectory().getChildFile("secret.wav").replaceWithText("not for the stems");
    Host host;
    auto& p = host.processor;
    restore(p, blobOf(stateWith("StemsLocation=\"" + stems.getFullPathName() + "\"",
                                "<Stems>" + stemElement(0, "../secret") + stemElement(1, "snare") + "</Stems>")));
    // The refused name leaves its slot in place, with an empty name and buffer. Removing the slot
    // would move snare to index 0 and pair it with the wrong stem's controls.
    ASSERT_EQ(p.stemBuffers.size(), 2);
    EXPECT_EQ(p.stemBuffers[0]->getNumSamples(), 0);
    EXPECT_TRUE(p.stemNames[0].isEmpty());
    EXPECT_EQ(p.stemBuffers[1]->getNumSamples(), 1001);
}

TEST(HostState, NoStemsElementLeavesNothingLoadedButPlayable)
{
    const auto stems = makeProjectStems(ProjectFolders::getRootFolder().getChildFile("Audio/nostems"), stemFileNames);
    // A missing list and an empty one have to give the same result.
    for (const auto& children : { juce::String(), juce::String("<Stems/>") })
    {
        Host host;
        auto& p = host.processor;
        // Two stems are loaded first, so the empty list below shows that the restore clears old
        // audio and does not just find nothing to add.
        loadStemsFromBuffers(p, std::vector<juce::AudioBuffer<float>>(2, stemAudio(0, 100)));
        restore(p, blobOf(stateWith("StemsLocation=\"" + stems.getFullPathName() + "\"", children)));
        EXPECT_TRUE(p.stemsLoaded.load());
        EXPECT_EQ(p.stemBuffers.size(), 0);
        EXPECT_EQ(p.longestStemLength.load(), 0);
    }
}

// Host states and the files they name come from outside: nothing in them may
// crash or stall the host.
namespace
{
// A blob of the framework's form around text as it stands.
juce::MemoryBlock rawBlob(const juce::String& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out(blob, false);
    // The length field counts UTF-8 bytes, not characters. The two differ as soon as the text
    // holds a character outside ASCII.
    const auto bytes = text.getNumBytesAsUTF8();
    out.writeInt(0x21324356);
    out.writeInt((int) bytes);
    out.write(text.toRawUTF8(), bytes);
    out.writeByte(0);
    return blob;
}

juce::String repeated(const char* piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << piece;
    return out.toString();
}

// A 16-bit mono WAV file claiming the given rate (the framework's writer
// refuses rates like these).
void writeWavAtRate(const juce::File& file, int rate, int frames)
{
    juce::MemoryOutputStream data;
    // The audio is a short falling click, from 20000 down to 500 over 40 frames and silent after
    // that, so the length can grow without changing the sound.
    for (int k = 0; k < frames; ++k)
        data.writeShort((short) (k < 40 ? 20000 - 500 * k : 0));
    juce::FileOutputStream out(file);
    // A FileOutputStream on an existing file starts at its end. Going back to 0 and truncating
    // makes the call replace the file instead of appending a second header.
    out.setPosition(0);
    out.truncate();
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first eight bytes: 4 for "WAVE", 24 for the format chunk
    // with its header and 8 for the data header make 36, plus the samples.
    out.writeInt(36 + (int) data.getDataSize());
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    // Format 1 is plain PCM, and the next field is the channel count. With one channel of 16 bits
    // a frame takes two bytes, which gives the byte rate of rate * 2 and the block size of 2
    // further down.
    out.writeShort(1);
    out.writeShort(1);
    out.writeInt(rate);
    out.writeInt(rate * 2);
    out.writeShort(2);
    out.writeShort(16);
    out.write("data", 4);
    out.writeInt((int) data.getDataSize());
    out.write(data.getData(), data.getDataSize());
}

juce::MemoryBlock stateWithPreset(const juce::File& stems, const juce::String& stemElements)
{
    return blobOf(
        stateWith("StemsLocation=\"" + stems.getFullPathName() + "\"", "<Stems>" + stemElements + "</Stems>"));
}

juce::String presetElement(int index, const juce::String& name, const juce::File& preset)
{
    return "<Stem Index=\"" + juce::String(index) + "\" Name=\"" + name + "\" KestrovaPresetFile=\""
           + preset.getFullPathName() + "\"/>";
}
}

TEST(HostState, BlobsNotInOurFormAreRefusedKeepingTheState)
{
    // This is the declaration the framework writes, including the space in place of a line break,
    // so the cases differ from a real state only after it.
    const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const juce::String open = "<PexoraAudioProcessorState Mode=\"Full Mix\" EditorWidth=\"900\">";
    const juce::String close = "</PexoraAudioProcessorState>";
    // The root counts as a level, so maxStateDepth elements inside it are one too many. In the
    // size case the padding alone reaches maxStateBytes, and the tags around it push the text over
    // the limit.
    const struct
    {
        const char* name;
        juce::String text;
    } cases[] = {
        // The framework's reader recurses once per level: this overflowed the stack.
        { "nested 100000 deep", header + open + repeated("<a>", 100000) + repeated("</a>", 100000) + close },
        { "nested one level too deep", header + open + repeated("<a>", host_state_blob::maxStateDepth)
                                           + repeated("</a>", host_state_blob::maxStateDepth) + close },
        { "larger than any state", header + "<PexoraAudioProcessorState Mode=\"Full Mix\" EditorWidth=\"900\" Pad=\""
                                       + repeated("x", host_state_blob::maxStateBytes) + "\"/>" },
        { "entities of a DOCTYPE", header + "<!DOCTYPE s [<!ENTITY a \"<b>&a;</b>\">]>" + open + "&a;" + close },
        // The reader skips a comment only where it expects white space, so its
        // elements would still be read here.
        { "elements in a comment", header + open + "<b><!--" + repeated("<c>", 100000) + "--></b>" + close },
        { "CDATA", header + open + "<![CDATA[x]]>" + close },
        { "processing instruction", header + open + "<?x y?>" + close },
        { "unknown reference", header + open + "&x;" + close },
        { "unterminated", header + open + "<b>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PexoraAudioProcessor p;
        // A good state goes in first. The refused texts that carry a mode and width say "Full Mix"
        // and 900, so taking over even one attribute would change one of the two values checked.
        restore(p, blobOf(stateWith("Mode=\"Drum Track\" EditorWidth=\"1000\"")));
        restore(p, rawBlob(c.text));
        EXPECT_EQ(p.separationMode, "Drum Track");
        EXPECT_EQ(p.editorWidth, 1000);
    }

    // The deepest form accepted, with the quoting and references the framework
    // reads, is restored.
    PexoraAudioProcessor p;
    // The root takes up one of the allowed levels, which leaves maxStateDepth - 1 for the elements
    // inside it.
    const int inner = host_state_blob::maxStateDepth - 1;
    restore(p, rawBlob(header + "<PexoraAudioProcessorState Mode='Drum&#32;Track' EditorWidth = \"9&#x30;0\" >"
                       + repeated("<a b=\"&lt;&amp;&gt;&quot;&apos;\">t", inner) + repeated("</a >", inner) + close));
    // The reference &#32; is a space and &#x30; is the digit 0, so the attributes read "Drum
    // Track" and 900. The text also has single quotes, spaces around the equals sign and a space
    // in the closing tags, and the form check must not be stricter than the reader on these.
    EXPECT_EQ(p.separationMode, "Drum Track");
    EXPECT_EQ(p.editorWidth, 900);
}

TEST(HostState, OurOwnStateIsInTheCheckedForm)
{
    Host host;
    auto& p = host.processor;
    // The names hold characters that XML has to escape in an attribute. If saving wrote them in a
    // form the check refuses, the plug-in could not reopen its own projects.
    p.separationMode = "Drum <&> \"Track\"";
    p.uniqueAudioFolderName = "name with ' and \t";
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    // The text begins after the eight header bytes, and the terminator is left out: nine bytes
    // less than the blob.
    const auto text = juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8, (int) blob.getSize() - 9);
    EXPECT_EQ(host_state_blob::refusalFor(text), juce::String());
    // The size limit has to stay far above a normal state, here by a factor of more than 16, so
    // that it does not refuse real projects.
    EXPECT_LT((int) blob.getSize(), host_state_blob::maxStateBytes / 16);
}

TEST(HostState, LowRateSampleInARestoredStateIsRefusedAndThePreviousPresetStays)
{
    const auto folder = tempFolder("lowrate");
    const auto good = folder.getChildFile("good.wav");
    writeWavAtRate(good, 44100, 2000);
    const auto stems = makeProjectStems(ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("lowrate"),
                                        { "kick", "snare" });
    // The host runs at the good file's own rate, so its 2000 frames are kept without conversion.
    // Two interleaved channels make the 4000 asserted below.
    Host host(44100.0);
    auto& p = host.processor;
    ASSERT_EQ(p.stemProcessors[0]->loadKestrovaFile(good), 0);
    ASSERT_EQ(p.stemProcessors[1]->loadKestrovaFile(good), 0);
    const auto& kick = p.stemProcessors[0]->kestrova;
    const auto& snare = p.stemProcessors[1]->kestrova;
    // This fixes the starting point: the final checks look for the same values to prove that the
    // earlier sample is still in place.
    ASSERT_EQ(kick.sample_length[1], 4000);

    // A 4 kB file at 30 Hz and a 400 kB file at 68 Hz: converting them to the
    // host rate took seconds and gigabytes on the host's thread.
    const auto slow = folder.getChildFile("slow.wav");
    writeWavAtRate(slow, 30, 2000);
    const auto slower = folder.getChildFile("slower.wav");
    // At 44100 Hz these 200000 frames would become about 129.7 million, since one frame at 68 Hz
    // lasts as long as some 648 at the host rate. File size alone therefore says little about the
    // cost.
    writeWavAtRate(slower, 68, 200000);
    restore(p, stateWithPreset(stems, presetElement(0, "kick", slow) + presetElement(1, "snare", slower)));

    // Both engines still hold the good file: one sample, at 44100 Hz, of 4000 values. A refusal
    // must come before the old sample is given up.
    for (const auto* engine : { &kick, &snare })
    {
        EXPECT_EQ(engine->sample_count, 1);
        EXPECT_EQ(engine->sample_file_rate[1], 44100);
        EXPECT_EQ(engine->sample_length[1], 4000);
    }
    // The project keeps naming the files, as for one that can't be read now.
    EXPECT_EQ(p.stemProcessors[0]->replacementPresetPath, slow.getFullPathName());
}

TEST(HostState, FifoNamedAsPresetOrStemDoesNotBlockTheRestore)
{
    const auto project = ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("fifoproject");
    const auto stems = makeProjectStems(project, { "snare" });
    // One FIFO takes the place of a stem file and the other that of a preset, because the two are
    // opened on different paths through the restore.
    const auto stemFifo = stems.getChildFile("kick.wav");
    const auto presetFifo = tempFolder("fifo").getChildFile("kick.wav");
    // Opening a FIFO for reading normally blocks until something opens it for writing. On the
    // host's thread that would freeze the host, with no error to report.
    for (const auto& fifo : { stemFifo, presetFifo })
        ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // This has to exist before the restore, as the calls that could hang come next.
    testing_sandbox::FifoRelease release(
        { stemFifo.getFullPathName().toStdString(), presetFifo.getFullPathName().toStdString() });
    Host host;
    auto& p = host.processor;
    restore(p, stateWithPreset(stems, presetElement(0, "kick", presetFifo) + stemElement(1, "snare")));
    // The replacement panel's browser loads through the same call.
    EXPECT_EQ(p.stemProcessors[1]->loadKestrovaFile(presetFifo), -1);
    EXPECT_FALSE(release.finish());
    ASSERT_EQ(p.stemBuffers.size(), 2);
    EXPECT_EQ(p.stemBuffers[0]->getNumSamples(), 0);
    // The ordinary stem after the FIFO still loads. It is the sole name passed to
    // makeProjectStems, so it has 1000 + 0 frames.
    EXPECT_EQ(p.stemBuffers[1]->getNumSamples(), 1000);
    EXPECT_EQ(p.stemProcessors[0]->kestrova.sample_count, 0);
}

// What is left of a restore's cost is reading files of bounded size. Stated as
// the work the worst accepted samples cost (their converted length), with a
// wall-clock bound far above what that takes.
TEST(HostState, RestoreWithTheWorstAcceptedSamplesIsBounded)
{
    const double hostRate = 48000.0;
    const auto folder = tempFolder("worst");
    const auto stems = makeProjectStems(ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("worst"),
                                        { "kick", "snare", "hh" });
    // The longest accepted length at the lowest and at the highest accepted
    // rate: the most converted frames per file frame, and the most filter
    // work per converted frame. One frame more is refused.
    const auto lowest = folder.getChildFile("lowest.wav");
    // The frame count is seconds times rate, so the file lasts exactly max_sample_seconds. The
    // file at the highest rate lasts equally long with many more frames.
    writeWavAtRate(lowest, min_file_rate, max_sample_seconds * min_file_rate);
    const auto highest = folder.getChildFile("highest.wav");
    writeWavAtRate(highest, max_file_rate, max_sample_seconds * max_file_rate);
    const auto tooLong = folder.getChildFile("too long.wav");
    writeWavAtRate(tooLong, min_file_rate, max_sample_seconds * min_file_rate + 1);

    // A project naming a preset for one stem many times loads it once.
    juce::String elements;
    // The repeated elements name the costly file for stem 0, and the element after them names the
    // lowest-rate file for the same stem. The last one counts, as the check on sample_file_rate
    // shows.
    for (int i = 0; i < 2000; ++i)
        elements << presetElement(0, "kick", highest);
    elements << presetElement(0, "kick", lowest) << presetElement(1, "snare", highest)
             << presetElement(2, "hh", tooLong);

    Host host(hostRate);
    auto& p = host.processor;
    // A steady clock is used because the system clock can be set back or forward during the run.
    const auto start = std::chrono::steady_clock::now();
    restore(p, stateWithPreset(stems, elements));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Both samples last equally long, so they end at the same length at the host rate whatever
    // their file rate was. The division by 2 turns interleaved values into frames.
    for (int stem : { 0, 1 })
        EXPECT_EQ(p.stemProcessors[stem]->kestrova.sample_length[1] / 2, max_sample_frames((int) hostRate)) << stem;
    EXPECT_EQ(p.stemProcessors[0]->kestrova.sample_file_rate[1], min_file_rate);
    // One frame over the limit is enough for a refusal, and this stem had no earlier sample to
    // keep.
    EXPECT_EQ(p.stemProcessors[2]->kestrova.sample_count, 0);
    EXPECT_LT(seconds, 60.0);
}

TEST(HostState, PresetRestoredBeforeTheHostPreparesIsStagedAtTheHostRate)
{
    // A 2000-sample replacement sample written at 44.1 kHz; the engine keeps
    // it converted to its own rate (two interleaved channels), so its length
    // tells the staging rate.
    const auto sample = tempFolder("preset").getChildFile("tone.wav");
    writeAudioFile(
        sample,
        makeBuffer(1, 2000,
                   [](int, int k) { return 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * (float) k / 44100.0f); }),
        44100.0, 24);
    const auto project = ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("tonepreset");
    const auto stems = makeProjectStems(project, { "kick" });
    // The blob is built once the sample and the project exist, so the restore finds real files and
    // what is tested is the rate alone.
    const auto blob = blobOf(stateWith("StemsLocation=\"" + stems.getFullPathName() + "\"",
                                       "<Stems><Stem Index=\"0\" Name=\"kick\" KestrovaPresetFile=\""
                                           + sample.getFullPathName() + "\"/></Stems>"));

    // As a host opens a project: a fresh instance, the state first, then the preparation.
    PexoraAudioProcessor p;
    restore(p, blob);
    // The reference is held across the prepareToPlay calls, so staging has to refill this engine
    // and not replace the object.
    auto& engine = p.stemProcessors[0]->kestrova;
    engine.room_level[1].store(0.3f); // the user's room level stays through a new staging
    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    // 2000 frames at 44100 Hz become about 2176.9 at 48000 Hz, or 4353.7 values in two channels.
    // The tolerance of 2 allows one frame of rounding.
    EXPECT_NEAR(engine.sample_length[1], 2 * 2000.0 * 48000.0 / 44100.0, 2.0);
    EXPECT_FLOAT_EQ(engine.room_level[1].load(), 0.3f);
    EXPECT_EQ(p.stemProcessors[0]->replacementPresetPath, sample.getFullPathName());

    // And again after the host changes its rate.
    p.prepareToPlay(96000.0, 512);
    // At 96000 Hz the same sum gives about 8707.5 values. The factor applies to the file's 2000
    // frames, not to the length staged before.
    EXPECT_NEAR(engine.sample_length[1], 2 * 2000.0 * 96000.0 / 44100.0, 2.0);
    p.prepareToPlay(44100.0, 512);
    // At the file's own rate there is nothing to convert, so the length has to match exactly, even
    // after two stagings at other rates.
    EXPECT_EQ(engine.sample_length[1], 2 * 2000);
}

TEST(HostState, TwoInstancesRestoredFromOneStateNeverEmptyEachOthersStems)
{
    // A duplicated track: the second instance gets the first one's state.
    Host first;
    loadStemsFromBuffers(first.processor, { stemAudio(0, 3000), stemAudio(1, 3100) });
    juce::MemoryBlock blob;
    first.processor.getStateInformation(blob);
    const auto firstStems = first.processor.stemsFolder;

    // The first instance is still alive, and that is the point: a folder in use by one instance
    // must not be shared by another, though the state names it.
    Host second;
    restore(second.processor, blob);
    auto& p = second.processor;
    EXPECT_NE(p.stemsFolder, firstStems);
    EXPECT_NE(p.uniqueAudioFolderName, first.processor.uniqueAudioFolderName);
    EXPECT_EQ(p.inputFolder, p.stemsFolder.getSiblingFile("input"));
    // Two stems were given, yet the restored list has an entry for every stem index.
    ASSERT_EQ(p.stemBuffers.size(), numStems);
    // The audio has to arrive although the folder is a new one: stem 1 has its 3100 frames and its
    // own level.
    EXPECT_EQ(p.stemBuffers[1]->getNumSamples(), 3100);
    EXPECT_NEAR(p.stemBuffers[1]->getSample(0, 7), stemAudio(1, 10).getSample(0, 7), 1e-6f);
    // The recorded path lies in the second instance's folder. If it still pointed into the first
    // one's, the second would depend on files that the first may empty at any time.
    EXPECT_TRUE(p.stemFilePaths[0].startsWith(p.stemsFolder.getFullPathName()));

    // Arming the second empties its own folders (as the editor does), not the first's.
    p.create_audio_folder();
    EXPECT_NE(p.stemsFolder, firstStems);
    // Deleting for real is what gives the next checks their meaning: had the two folders been the
    // same, the first instance's kick and snare would be gone.
    for (const auto& f : p.stemsFolder.findChildFiles(juce::File::findFiles, false))
        f.deleteFile();
    for (const auto& f : p.inputFolder.findChildFiles(juce::File::findFiles, false))
        f.deleteFile();
    EXPECT_TRUE(firstStems.getChildFile("kick.wav").existsAsFile());
    EXPECT_TRUE(firstStems.getChildFile("snare.wav").existsAsFile());
    // The first keeps its folder when it arms.
    first.processor.create_audio_folder();
    EXPECT_EQ(first.processor.stemsFolder, firstStems);

    // Its saved state names its own folder: reopened alone, it keeps it.
    juce::MemoryBlock secondBlob;
    p.getStateInformation(secondBlob);
    const auto secondStems = p.stemsFolder;
    Host reopened;
    restore(reopened.processor, secondBlob);
    EXPECT_NE(reopened.processor.stemsFolder, firstStems);
}

TEST(HostState, SavingTheStateNeverWaitsForAStemLoad)
{
    // Long stems, loaded on the job driver's thread while the host saves.
    const auto project = ProjectFolders::getRootFolder().getChildFile("Audio").getChildFile("longstems");
    const juce::StringArray names { "kick", "snare", "hh", "toms", "ride", "crash", "other" };
    // Each file holds about 20 seconds of stereo audio, so reading seven of them takes long enough
    // for a save to fall within the load.
    const auto stems = makeProjectStems(project, names, 44100 * 20);
    Host host;
    auto& p = host.processor;
    // The load clears this flag when it begins. Setting it first makes the change visible, so the
    // loop below does not go on before the loader has started.
    p.stemsLoaded.store(true);

    std::atomic<bool> loaded { false };
    // The lambda uses the locals by reference, so the thread has to be joined before they go out
    // of scope.
    std::thread loader([&] {
        p.loadStems(stems, names);
        loaded.store(true);
    });
    while (p.stemsLoaded.load()) // the load has begun
        std::this_thread::yield();
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    // This is read before the join, since afterwards it would be true in any case. Still false
    // here means that the save returned while the load was running.
    const bool loadWasDone = loaded.load();
    loader.join();
    EXPECT_FALSE(loadWasDone) << "the state save waited for the load";
    EXPECT_GT(blob.getSize(), 0u);
}
