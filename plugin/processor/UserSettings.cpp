/*
 * Opens the user's settings file, keeps its mode private and reads single settings with a default
 * for each. The constructor sets the storage parameters before it asks for the file, because the
 * file is opened from them. A listener shared by the whole process then reacts to changes in that
 * file.
 */
#include "processor/UserSettings.h"

#include "platform/PlatformPaths.h"
#include "processor/CustomPrintf.h"

namespace
{
// The framework saves through a temporary file that replaces the old one,
// so the file's mode is restored after every change.
class SettingsFileGuard : public juce::ChangeListener
{
public:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override
    {
        if (auto* file = dynamic_cast<juce::PropertiesFile*>(source))
            platform::makeFilePrivate(file->getFile());
    }
};

// The broadcaster keeps a plain pointer to its listener, so the guard has to outlive the files it
// is attached to. A function-local static lasts until program exit and serves every UserSettings
// object.
SettingsFileGuard& settingsFileGuard()
{
    static SettingsFileGuard guard;
    return guard;
}
}

UserSettings::UserSettings()
{
    customPrintf("Initialize appProperties\n");
    appProperties.setStorageParameters(userSettingsOptions());
    platform::createPrivateFolder(platform::userApplicationSupportFolder());
    if (auto* settings = appProperties.getUserSettings())
    {
        platform::makeFilePrivate(settings->getFile());
        settings->addChangeListener(&settingsFileGuard());
    }
}

bool UserSettings::saveStemsPerProject()
{
    return file()->getBoolValue("saveStemsPerProject", true);
}

bool UserSettings::automaticBleedReduction()
{
    // Key names are case-sensitive here (ignoreCaseOfKeyNames is false), so the capital A must
    // stay or a stored choice would no longer be found.
    return file()->getBoolValue("AutomaticBleedReduction", true);
}

int UserSettings::exportMode()
{
    return file()->getIntValue("exportMode", 1);
}

bool UserSettings::exportMixedAudio()
{
    return file()->getBoolValue("exportMixedAudio", false);
}

bool UserSettings::flacStems()
{
    // A missing key reads as 0 and gives false; any other number than 0 counts as FLAC.
    return file()->getIntValue("stemFileFormat", 0) != 0;
}

juce::PropertiesFile::Options userSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vorami";
    options.filenameSuffix = "settings";
    // An absolute folder name places the file in the mapped application-support folder.
    options.folderName = platform::userApplicationSupportFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;
    return options;
}

// Opens the file on its own, so it needs no UserSettings object, and sees what is on disk rather
// than changes still waiting to be saved.
juce::String readCrashReportDsn()
{
    juce::PropertiesFile settings(userSettingsOptions());
    return settings.getValue("crashReportDsn", {});
}
