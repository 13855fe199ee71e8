/*
 * Connects the host's hooks to the parts the processor owns: it declares and checks the buses,
 * computes the latency and forwards recording, export and state calls. The parts report success or
 * failure back, and this code decides who hears of it. Alerts for recording and export appear only
 * while an editor is open, whereas the caller gets the outcome in either case.
 */
#include "processor/PexoraAudioProcessor.h"

#include "platform/CrashReporter.h"
#include "platform/PlatformPaths.h"
#include "processor/StemNames.h"
#include "processor/UserAlert.h"

// Static because it runs for the base class initialiser, before any member exists. The mix is
// output bus 0, so the title at index i becomes output bus i + 1.
juce::AudioProcessor::BusesProperties PexoraAudioProcessor::makeBusesProperties()
{
    const auto stereo = juce::AudioChannelSet::stereo();
    auto buses = BusesProperties().withInput("Input", stereo, true).withOutput("Main Mix", stereo, true);
    for (const auto* title : stem_names::titles)
        buses = buses.withOutput(title, stereo, true);
    return buses;
}

// The options must be complete before init takes them; the transaction is named once reporting has
// been initialised.
PexoraAudioProcessor::CrashReporting::CrashReporting()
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

PexoraAudioProcessor::CrashReporting::~CrashReporting()
{
    CrashReporter::shutdown();
}

PexoraAudioProcessor::PexoraAudioProcessor()
    : juce::AudioProcessor(makeBusesProperties()),
      parameterTree(*this, nullptr, "PexoraParameters", createParameterLayout()), folders(settings),
      player(parameterTree, formatManager), recorder(formatManager)
{
    // Runs after the player and the recorder have been constructed with this manager, so their
    // constructors cannot rely on the basic formats being registered.
    formatManager.registerBasicFormats();
}

PexoraAudioProcessor::~PexoraAudioProcessor()
{
    // The destructor body runs before any member is destroyed, so the flag is already false while
    // the parts go.
    isPlaying.store(false);
}

bool PexoraAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;
    // A disabled main input is refused too, since it is neither mono nor stereo.
    const auto input = layouts.getMainInputChannelSet();
    if (input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    // Bus 0 is the mix, checked above. The others may be switched off one by one, but an enabled
    // one must be stereo.
    for (int b = 1; b < layouts.outputBuses.size(); ++b)
    {
        const auto& set = layouts.outputBuses.getReference(b);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

// Both terms scale with the rate and are cut to whole samples separately. At 44100 Hz the
// look-ahead of 10 ms is 441 samples and the second term 3528, together 3969.
int PexoraAudioProcessor::latencyFor(double sampleRate) noexcept
{
    const int lookahead = (int) (10 * sampleRate * 0.001);
    return lookahead + (int) ((float) sampleRate / 44100.0f * 3528.0f);
}

double PexoraAudioProcessor::getPreparedSampleRate() const noexcept
{
    const double prepared = player.preparedRate();
    return prepared > 0.0 ? prepared : getSampleRate();
}

bool PexoraAudioProcessor::setRecordReady(bool armed, const juce::File& file)
{
    const auto result = recorder.setRecordReady(armed, file, getTotalNumInputChannels(), getSampleRate());
    if (result.wasOk())
        return true;
    const auto reason = result.getErrorMessage();
    customPrintf("Recording could not be armed (%s): %s\n", reason.toRawUTF8(), file.getFullPathName().toRawUTF8());
    if (getActiveEditor() != nullptr)
        showUserAlert("Recording", "The recording could not be started: " + reason + ".\n" + file.getFullPathName());
    return false;
}

juce::Result PexoraAudioProcessor::exportAudio(const juce::File& folder)
{
    // The rate falls back twice: from the player's prepared rate to the framework's, then to 44100
    // when neither is above zero, as before the host has prepared anything.
    const double rate = getPreparedSampleRate() > 0.0 ? getPreparedSampleRate() : 44100.0;
    const auto result = stemExport.exportAudio(folder, rate);
    if (result.failed() && getActiveEditor() != nullptr)
        showUserAlert("Export", "Some files could not be exported:\n" + result.getErrorMessage());
    return result;
}

void PexoraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    state.save(destData);
}

void PexoraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // A state that is not restored sends no notification. After a restored one, sendChangeMessage
    // returns at once and the listeners are called later on the message thread.
    if (!state.restore(data, sizeInBytes))
        return;
    sendChangeMessage();
    customPrintf("setStateInformation end\n");
}
