#include "processor/PexoraAudioProcessor.h"

#include "editor/PexoraAudioProcessorEditor.h"
#include "platform/CrashReporter.h"
#include "platform/PlatformPaths.h"
#include "processor/UserSettings.h"

juce::AudioProcessor::BusesProperties PexoraAudioProcessor::makeBusesProperties()
{
    const auto stereo = juce::AudioChannelSet::stereo();
    return BusesProperties()
        .withInput("Input", stereo, true)
        .withOutput("Main Mix", stereo, true)
        .withOutput("Kick", stereo, true)
        .withOutput("Snare", stereo, true)
        .withOutput("Hi-Hat", stereo, true)
        .withOutput("Toms", stereo, true)
        .withOutput("Ride", stereo, true)
        .withOutput("Crash", stereo, true)
        .withOutput("Other", stereo, true);
}

namespace
{
void startCrashReporting()
{
    CrashReporter::Options options;
    options.dsn = readCrashReportDsn();
    options.databasePath = platform::userLibraryFolder().getChildFile("Pexora").getChildFile("SentryDB");
    options.handlerPath = platform::engineFolder().getChildFile("Frameworks").getChildFile("crashpad_handler");
    options.release = "1.1.8";
    options.debug = false;
    CrashReporter::init(options);
    CrashReporter::setTransaction("init");
}
}

PexoraAudioProcessor::PexoraAudioProcessor()
    : juce::AudioProcessor(makeBusesProperties()),
      parameterTree(*this, nullptr, "PexoraParameters", createParameterLayout()), stemPeaks(numStems)
{
    for (auto& peak : stemPeaks)
        peak.store(0.0f);

    startCrashReporting();
    formatManager.registerBasicFormats();
    backgroundThread.startThread(juce::Thread::Priority::normal);

    gainSmoothers.resize(numStems);
    for (auto& smoother : gainSmoothers)
        smoother.setCurrentAndTargetValue(1.0f);
    for (int i = 0; i < numStems; ++i)
    {
        stemGains[(size_t) i].store(1.0f);
        stemMutes[(size_t) i].store(false);
        stemSolos[(size_t) i].store(false);
    }

    customPrintf("Initialize appProperties\n");
    appProperties.setStorageParameters(userSettingsOptions());
    protectUserSettingsFile(appProperties);

    const bool perProject = appProperties.getUserSettings()->getBoolValue("saveStemsPerProject", true);
    const auto root = getRootFolder();
    platform::createPrivateFolder(root);
    if (!perProject)
    {
        const auto input = root.getChildFile("cache").getChildFile("input");
        platform::createPrivateFolder(input);
        inputFolder = input;
    }

    for (int i = 0; i < numStems; ++i)
        stemProcessors.add(new StemProcessor(i));

    cacheParameterPointers();
}

PexoraAudioProcessor::~PexoraAudioProcessor()
{
    ++stemGeneration; // a running conversion gives up
    stemConverter.removeAllJobs(true, -1);
    forgetProjectFolder();
    backgroundThread.stopThread(1000);
    {
        const juce::SpinLock::ScopedLockType lock(stemLock);
        stemsLoaded.store(false);
        stemBuffers.clear();
    }
    isPlaying.store(false);
    longestStemLength.store(0);
    {
        const juce::ScopedLock lock(writerLock);
        finishRecordingLocked();
    }
    CrashReporter::shutdown();
}

juce::AudioProcessorEditor* PexoraAudioProcessor::createEditor()
{
    customPrintf("createEditor\n");
    return new PexoraAudioProcessorEditor(*this);
}

bool PexoraAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;
    const auto input = layouts.getMainInputChannelSet();
    if (input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    for (int b = 1; b < layouts.outputBuses.size(); ++b)
    {
        const auto& set = layouts.outputBuses.getReference(b);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

bool PexoraAudioProcessor::getAutoBleed()
{
    return appProperties.getUserSettings()->getBoolValue("AutomaticBleedReduction", true);
}

juce::File PexoraAudioProcessor::getRootFolder()
{
    return platform::userApplicationSupportFolder().getChildFile("Pexora");
}

int PexoraAudioProcessor::latencyFor(double sampleRate) noexcept
{
    const int lookahead = (int) (10 * sampleRate * 0.001);
    return lookahead + (int) ((float) sampleRate / 44100.0f * 3528.0f);
}

void PexoraAudioProcessor::cacheParameterPointers()
{
    for (int i = 0; i < numStems; ++i)
    {
        auto& p = stemParameters[(size_t) i];
        const auto get = [this, i](const char* base) {
            return parameterTree.getRawParameterValue(stemParameterId(base, i));
        };
        p.gain = get("gain");
        p.mute = get("mute");
        p.solo = get("solo");
        p.kestrovaEnable = get("kestrovaEnable");
        p.kestrovaMidiOutEnable = get("kestrovaMidiOutEnable");
        p.kestrovaMidiNote = get("kestrovaMidiNote");
        p.kestrovaMidiChannel = get("kestrovaMidiChannel");
        p.kestrovaSensitivity = get("kestrovaSensitivity");
        p.kestrovaBlend = get("kestrovaBlend");
        p.gateEnable = get("gateEnable");
        p.gateThreshold = get("gateThreshold");
        p.gateAttack = get("gateAttack");
        p.gateHold = get("gateHold");
        p.gateRelease = get("gateRelease");
        p.dynamicsEnable = get("dynamicsEnable");
        p.dynamicsAttack = get("dynamicsAttack");
        p.dynamicsSustain = get("dynamicsSustain");
    }
    forgetAppliedParameters();
}

void PexoraAudioProcessor::forgetAppliedParameters() noexcept
{
    // NaN never equals a value, so the next block applies everything.
    for (auto& applied : appliedParameterValues)
        for (auto& value : applied)
            value.store(std::numeric_limits<float>::quiet_NaN());
}

PexoraAudioProcessor::MixGains PexoraAudioProcessor::mixGainsFromParameters() const noexcept
{
    // As playback reads them: any of the seven solos counts.
    MixGains mix;
    for (int i = 0; i < numStems && !mix.anySolo; ++i)
        mix.anySolo = stemParameters[(size_t) i].solo->load(std::memory_order_relaxed) > 0.5f;
    for (int i = 0; i < numStems; ++i)
    {
        const auto& p = stemParameters[(size_t) i];
        mix.gain[(size_t) i] = p.gain->load(std::memory_order_relaxed);
        mix.mute[(size_t) i] = p.mute->load(std::memory_order_relaxed) > 0.5f;
        mix.solo[(size_t) i] = p.solo->load(std::memory_order_relaxed) > 0.5f;
    }
    return mix;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PexoraAudioProcessor();
}
