/*
 * Checks the processor as a host or the editor first meets it: its identity, buses, initial state,
 * settings file, folders and editor size. No test here prepares or runs audio, so the values seen
 * are those left by construction. The settings file is shared state on disk, and the constructor's
 * choice of folders depends on it. Tests that rely on its contents therefore delete or write it
 * before creating a processor.
 */
#include <gtest/gtest.h>

#include "common/TestSandbox.h"
#include "platform/PlatformPaths.h"
#include "processor/PexoraAudioProcessor.h"

#include <sys/stat.h>

namespace
{
juce::File settingsFile()
{
    return platform::userApplicationSupportFolder().getChildFile("Vorami.settings");
}

int modeOf(const juce::File& f)
{
    // Zero-initialised, so if stat fails the mode reads as 0 and cannot match the 0600 or 0700
    // expected below. The mask drops the file type bits and leaves the permissions.
    struct stat st
    {
    };
    ::stat(f.getFullPathName().toRawUTF8(), &st);
    return (int) (st.st_mode & 0777);
}
}

TEST(ProcessorBasics, NameAndMidiFlags)
{
    PexoraAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Vorami");
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
}

TEST(ProcessorBasics, NineStereoBusesWithTheirNames)
{
    PexoraAudioProcessor processor;
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 8);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    const char* names[] = { "Main Mix", "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash", "Other" };
    for (int b = 0; b < 8; ++b)
    {
        EXPECT_EQ(processor.getBus(false, b)->getName(), names[b]);
        EXPECT_EQ(processor.getBus(false, b)->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE(processor.getBus(false, b)->isEnabled());
    }
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 16);
}

// Each case copies the default layout and changes one bus, so a wrong answer points at a single
// rule. The input must be present and mono or stereo, the main mix must be stereo, and a stem
// output may be switched off but not made mono.
TEST(ProcessorBasics, BusLayoutRules)
{
    PexoraAudioProcessor processor;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    auto layout = processor.getBusesLayout();
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout));

    auto monoInput = layout;
    monoInput.inputBuses.getReference(0) = mono;
    EXPECT_TRUE(processor.checkBusesLayoutSupported(monoInput));

    auto snareOff = layout;
    snareOff.outputBuses.getReference(2) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE(processor.checkBusesLayoutSupported(snareOff));

    auto monoMain = layout;
    monoMain.outputBuses.getReference(0) = mono;
    EXPECT_FALSE(processor.checkBusesLayoutSupported(monoMain));

    auto monoStem = layout;
    monoStem.outputBuses.getReference(4) = mono;
    EXPECT_FALSE(processor.checkBusesLayoutSupported(monoStem));

    auto noInput = layout;
    noInput.inputBuses.clear();
    EXPECT_FALSE(processor.checkBusesLayoutSupported(noInput));

    auto surroundInput = layout;
    surroundInput.inputBuses.getReference(0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE(processor.checkBusesLayoutSupported(surroundInput));
    (void) stereo;
}

TEST(ProcessorBasics, InitialMembers)
{
    PexoraAudioProcessor processor;
    EXPECT_EQ(processor.editorWidth, 800);
    EXPECT_EQ(processor.editorHeight, 630);
    EXPECT_EQ(processor.stemProcessors.size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(processor.stemProcessors[i]->getStemIndex(), i);
    EXPECT_FALSE(processor.stemsLoaded.load());
    EXPECT_EQ(processor.stemBuffers.size(), 0);
    EXPECT_EQ(processor.separationMode, "Full Mix");
    EXPECT_EQ(processor.lastProcessedMode, "Full Mix");
    EXPECT_EQ(processor.liveInputFifo.getTotalSize(), 480000);
    // -1 marks that no input block is waiting; 0 would not do, since it is a valid timeline
    // position.
    EXPECT_EQ(processor.pendingInputPosition, -1);
    EXPECT_EQ(processor.gainSmoothers.size(), 7u);
    EXPECT_EQ(processor.stemPeaks.size(), 7u);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(processor.stemGains[(size_t) i].load(), 1.0f);
        EXPECT_FALSE(processor.stemMutes[(size_t) i].load());
        EXPECT_FALSE(processor.stemSolos[(size_t) i].load());
        EXPECT_EQ(processor.stemPeaks[(size_t) i].load(), 0.0f);
    }
    EXPECT_TRUE(processor.backgroundThread.isThreadRunning());
    EXPECT_EQ(processor.backgroundThread.getThreadName(), "Audio Recorder Thread");
    for (auto& delay : processor.delayProcessors)
    {
        // The rings have no size yet because prepareToPlay has not been called.
        EXPECT_EQ(delay.getRingSize(), 0);
        EXPECT_EQ(delay.delay, 0);
        EXPECT_EQ(delay.getNumChannels(), 2);
    }
}

TEST(ProcessorBasics, SettingsKeysReadTheirDefaultsAndTheFileAppearsOnFirstWrite)
{
    // A file left from an earlier run could hold other values and would defeat the check that
    // construction alone writes nothing.
    settingsFile().deleteFile();
    PexoraAudioProcessor processor;
    auto* settings = processor.appProperties.getUserSettings();
    EXPECT_EQ(settings->getFile(), settingsFile());
    // The second argument is the fallback for a missing key, so these checks hold when the key is
    // absent or already has that value.
    EXPECT_TRUE(settings->getBoolValue("saveStemsPerProject", true));
    EXPECT_EQ(settings->getIntValue("stemFileFormat", 0), 0);
    EXPECT_EQ(settings->getIntValue("exportMode", 1), 1);
    EXPECT_FALSE(settings->getBoolValue("exportMixedAudio", false));
    EXPECT_EQ(settings->getIntValue("knobMode", 2), 2);
    EXPECT_TRUE(processor.getAutoBleed());
    EXPECT_FALSE(settingsFile().exists());

    settings->setValue("AutomaticBleedReduction", false);
    settings->saveIfNeeded();
    EXPECT_TRUE(settingsFile().existsAsFile());
    // The same processor sees the new value at once, without being rebuilt.
    EXPECT_FALSE(processor.getAutoBleed());
    // Restricted to the user once the change has been seen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // The mode is read only after messages have been dispatched, because PropertiesFile announces
    // changes asynchronously. Checked straight after the save, the file could still have its
    // earlier permissions.
    EXPECT_EQ(modeOf(settingsFile()), 0600);
    settingsFile().deleteFile();
}

TEST(ProcessorBasics, PerProjectModeLeavesFoldersUnset)
{
    settingsFile().deleteFile();
    PexoraAudioProcessor processor;
    EXPECT_TRUE(ProjectFolders::getRootFolder().isDirectory());
    EXPECT_EQ(ProjectFolders::getRootFolder(), platform::userApplicationSupportFolder().getChildFile("Pexora"));
    EXPECT_EQ(modeOf(ProjectFolders::getRootFolder()), 0700);
    // With the settings file gone, saveStemsPerProject falls back to per-project storage, and both
    // folders stay empty File objects until something sets them.
    EXPECT_EQ(processor.inputFolder, juce::File());
    EXPECT_EQ(processor.stemsFolder, juce::File());
}

TEST(ProcessorBasics, SharedCacheModeMakesTheCacheInputFolder)
{
    {
        // Written through a separate PropertiesFile and saved before the processor exists, because
        // the input folder is already expected right after construction. The inner scope closes
        // this object first.
        juce::PropertiesFile settings(settingsFile(), {});
        settings.setValue("saveStemsPerProject", false);
        settings.saveIfNeeded();
    }
    PexoraAudioProcessor processor;
    const auto expected = ProjectFolders::getRootFolder().getChildFile("cache").getChildFile("input");
    EXPECT_EQ(processor.inputFolder, expected);
    EXPECT_TRUE(expected.isDirectory());
    // Removes the shared-cache setting so that it does not carry over into other tests. The checks
    // above are EXPECTs, so this line is reached even when one fails.
    settingsFile().deleteFile();
}

TEST(ProcessorBasics, EditorSizeIsStoredWhenItOpens)
{
    PexoraAudioProcessor processor;
    // Values other than 800 and 630 are set first; otherwise the initial members would satisfy the
    // last two checks even if opening the editor stored nothing.
    processor.editorWidth = 1;
    processor.editorHeight = 1;
    // createEditor hands over ownership. Declared after the processor, the editor is destroyed
    // before it, as JUCE requires.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 630);
    EXPECT_EQ(processor.editorWidth, 800);
    EXPECT_EQ(processor.editorHeight, 630);
}
