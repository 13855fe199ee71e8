#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "common/TestSandbox.h"
#include "processor/ProcessorTestHelpers.h"

#include <cmath>
#include <functional>
#include <map>

// Loads the built bundles as a host would, with JUCE's VST3 and LV2 hosting.

namespace
{
const char* const outputBusNames[] = { "Main Mix", "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash", "Other" };
const char* const parameterBases[] = { "gain",
                                       "mute",
                                       "solo",
                                       "kestrovaEnable",
                                       "kestrovaMidiOutEnable",
                                       "kestrovaMidiNote",
                                       "kestrovaMidiChannel",
                                       "kestrovaSensitivity",
                                       "kestrovaBlend",
                                       "gateEnable",
                                       "gateThreshold",
                                       "gateAttack",
                                       "gateHold",
                                       "gateRelease",
                                       "dynamicsEnable",
                                       "dynamicsAttack",
                                       "dynamicsSustain" };
const char* const parameterTexts[] = { "Volume ",
                                       "Mute ",
                                       "Solo ",
                                       "Kestrova Enable ",
                                       "Kestrova MIDI Out Enable ",
                                       "Kestrova MIDI Note ",
                                       "Kestrova MIDI Channel ",
                                       "Kestrova Sensitivity ",
                                       "Kestrova Blend ",
                                       "Gate Enable ",
                                       "Gate Threshold ",
                                       "Gate Attack ",
                                       "Gate Hold ",
                                       "Gate Release ",
                                       "Shaper Enable ",
                                       "Shaper Attack ",
                                       "Shaper Sustain " };

std::unique_ptr<juce::AudioPluginInstance> instantiate(juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, identifier);
    if (types.isEmpty())
    {
        ADD_FAILURE() << "no plug-in found in " << identifier;
        return nullptr;
    }
    EXPECT_EQ(types[0]->name, "Vorami");
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], 44100.0, 512, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

// Buses, parameters, one processed block and a state round trip.
void exercise(juce::AudioPluginInstance& plugin, bool busNamesKnown, bool inOrder, bool idsKnown)
{
    EXPECT_GE(plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 16);
    if (busNamesKnown)
    {
        ASSERT_EQ(plugin.getBusCount(false), 8);
        for (int b = 0; b < 8; ++b)
        {
            EXPECT_EQ(plugin.getBus(false, b)->getName(), outputBusNames[b]);
            EXPECT_EQ(plugin.getChannelCountOfBus(false, b), 2);
        }
        EXPECT_EQ(plugin.getBus(true, 0)->getName(), "Input");
    }
    EXPECT_TRUE(plugin.producesMidi());

    // Every parameter is there once, by display name (the LV2 host orders them
    // by its own rules and adds a bypass of its own); VST3 keeps our order.
    const auto& parameters = plugin.getParameters();
    ASSERT_GE(parameters.size(), 119);
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* parameter : parameters)
        byName[parameter->getName(100)] = parameter;
    for (int k = 0; k < 119; ++k)
    {
        const auto name = juce::String(parameterTexts[k % 17]) + juce::String(k / 17);
        ASSERT_EQ(byName.count(name), 1u) << name;
        if (inOrder)
        {
            EXPECT_EQ(parameters[k]->getName(100), name);
        }
        if (idsKnown)
        {
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(byName[name]);
            ASSERT_NE(hosted, nullptr);
            EXPECT_TRUE(hosted->getParameterID().endsWith(juce::String(parameterBases[k % 17]) + juce::String(k / 17)))
                << hosted->getParameterID();
        }
    }
    auto* gain0 = byName["Volume 0"];
    auto* sustain6 = byName["Shaper Sustain 6"];

    // Stopped transport: the input passes straight to the main mix.
    plugin.prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> buffer(juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                    512);
    buffer.clear();
    for (int i = 0; i < 512; ++i)
    {
        buffer.setSample(0, i, 0.5f * std::sin((float) i * 0.05f));
        buffer.setSample(1, i, 0.25f);
    }
    juce::AudioBuffer<float> input(buffer);
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_FLOAT_EQ(buffer.getSample(0, i), input.getSample(0, i));
        ASSERT_FLOAT_EQ(buffer.getSample(1, i), input.getSample(1, i));
    }
    for (int c = 2; c < 16; ++c)
        EXPECT_EQ(buffer.getMagnitude(c, 0, 512), 0.0f) << c;
    // The latency reaches the host through the plug-in's change notification.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_EQ(plugin.getLatencySamples(), 3969);

    // State round trip.
    gain0->setValueNotifyingHost(0.25f);
    sustain6->setValueNotifyingHost(0.9f);
    // An LV2 host hands parameter changes to the plug-in with the next run.
    plugin.processBlock(buffer, midi);
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    EXPECT_GT(state.getSize(), 0u);
    gain0->setValueNotifyingHost(1.0f);
    sustain6->setValueNotifyingHost(0.0f);
    plugin.processBlock(buffer, midi);
    plugin.setStateInformation(state.getData(), (int) state.getSize());
    // An LV2 plug-in reports its restored values from its next run.
    plugin.processBlock(buffer, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_NEAR(gain0->getValue(), 0.25f, 1e-3);
    EXPECT_NEAR(sustain6->getValue(), 0.9f, 1e-3);
    plugin.releaseResources();
}
}

TEST(PluginHosting, Vst3BundleLoadsAndRuns)
{
    const juce::File bundle(VORAMI_VST3_BUNDLE);
    ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
    juce::VST3PluginFormat format;
    auto plugin = instantiate(format, bundle.getFullPathName());
    ASSERT_NE(plugin, nullptr);
    exercise(*plugin, true, true, false);
}

namespace
{
// A host transport; the tests set it rolling.
using RollingHead = FakePlayHead;

constexpr double stemRate = 44100.0;
constexpr int stemLength = 44100;

// A 32-bit float WAV file (this program carries no audio-format code).
void writeWav(const juce::File& file, int channels, int length, double rate,
              const std::function<float(int, int)>& value)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32)(channels * length * 4);
    out.write("RIFF", 4);
    out.writeInt((int) (36 + dataBytes));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(3); // IEEE float
    out.writeShort((short) channels);
    out.writeInt((int) rate);
    out.writeInt((int) rate * channels * 4);
    out.writeShort((short) (channels * 4));
    out.writeShort(32);
    out.write("data", 4);
    out.writeInt((int) dataBytes);
    for (int k = 0; k < length; ++k)
        for (int c = 0; c < channels; ++c)
            out.writeFloat(value(c, k));
    file.replaceWithData(out.getData(), out.getDataSize());
}

float tone(int k, double rate)
{
    return 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * k / rate);
}

// A project of the plug-in's own layout, written at 44.1 kHz: a kick that is a
// 1 kHz tone from its first sample, a snare of sharp hits whose replacement
// sample is a 1 kHz tone; the state names them, the snare's preset and
// replacement at full blend.
juce::MemoryBlock projectState(const juce::String& name, bool withStems = true)
{
    const auto project =
        juce::File(juce::String(std::getenv("XDG_DATA_HOME"))).getChildFile("Pexora/Audio").getChildFile(name);
    const auto stems = project.getChildFile("stems");
    project.getChildFile("input").createDirectory();
    stems.createDirectory();
    const auto preset = project.getChildFile("tone.wav");
    if (withStems)
    {
        writeWav(stems.getChildFile("kick.wav"), 2, stemLength, stemRate, [](int, int k) { return tone(k, stemRate); });
        writeWav(stems.getChildFile("snare.wav"), 2, stemLength, stemRate, [](int, int k) {
            const int t = k % 8820;
            return t < 400 ? 0.9f * std::exp(-(float) t / 60.0f) : 0.0f;
        });
        writeWav(preset, 1, 4000, stemRate, [](int, int k) { return tone(k, stemRate); });
    }
    juce::XmlElement state("PexoraAudioProcessorState");
    state.setAttribute("UniqueAudioFolderName", name);
    state.setAttribute("StemsLocation", stems.getFullPathName());
    state.setAttribute("RecordingStartSample", "0");
    auto* parameters = state.createNewChildElement("PexoraParameters");
    for (const auto& [id, value] :
         { std::pair<const char*, const char*> { "kestrovaEnable1", "1" }, { "kestrovaBlend1", "1" } })
    {
        auto* parameter = parameters->createNewChildElement("PARAM");
        parameter->setAttribute("id", id);
        parameter->setAttribute("value", value);
    }
    auto* list = state.createNewChildElement("Stems");
    if (withStems)
    {
        auto* kick = list->createNewChildElement("Stem");
        kick->setAttribute("Index", 0);
        kick->setAttribute("Name", "kick");
        auto* snare = list->createNewChildElement("Stem");
        snare->setAttribute("Index", 1);
        snare->setAttribute("Name", "snare");
        snare->setAttribute("KestrovaPresetFile", preset.getFullPathName());
    }
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(state, blob);
    // As a VST3 host keeps it: the component's state inside the host's wrapper.
    juce::XmlElement hosted("VST3PluginState");
    hosted.createNewChildElement("IComponent")->addTextElement(blob.toBase64Encoding());
    juce::MemoryBlock hostBlob;
    juce::AudioProcessor::copyXmlToBinary(hosted, hostBlob);
    return hostBlob;
}

std::unique_ptr<juce::AudioPluginInstance> vst3Instance(juce::VST3PluginFormat& format, double rate)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, juce::File(VORAMI_VST3_BUNDLE).getFullPathName());
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*types[0], rate, 512, error);
}

// A VST3 host's session on a rolling transport, opened as a host opens a
// project: the saved state first, then the preparation.
struct Vst3Session
{
    Vst3Session() { head.playing = true; }

    // Null when the bundle holds no plug-in; `beforeState` changes the instance first (its buses, say).
    std::unique_ptr<juce::AudioPluginInstance>
    open(double rate, const juce::MemoryBlock& state,
         const std::function<void(juce::AudioPluginInstance&)>& beforeState = {})
    {
        auto plugin = vst3Instance(format, rate);
        if (plugin == nullptr)
            return nullptr;
        if (beforeState)
            beforeState(*plugin);
        plugin->setPlayHead(&head);
        plugin->setStateInformation(state.getData(), (int) state.getSize());
        plugin->prepareToPlay(rate, 512);
        return plugin;
    }

    juce::VST3PluginFormat format;
    RollingHead head;
};

// Runs host blocks from block position pos (the host time less the latency);
// fills the input channels with input(t) and the others with garbage, and
// appends output channels 0 to 5 to `out`.
void play(juce::AudioPluginInstance& plugin, RollingHead& head, juce::int64 pos, int total, int block,
          std::vector<std::vector<float>>& out, const std::function<float(juce::int64)>& input = {})
{
    const int channels = juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    out.resize(6);
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += block)
    {
        juce::AudioBuffer<float> buffer(channels, block);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample(c, i, c < plugin.getTotalNumInputChannels() && input ? input(pos + done + i) : 7.0f);
        head.samplePosition = pos + done + plugin.getLatencySamples();
        midi.clear();
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < block; ++i)
                out[(size_t) c].push_back(buffer.getSample(c, i));
    }
}

// Stems at another rate are converted on a thread of the plug-in's own: play
// one spot until the kick bus sounds.
bool waitUntilStemsPlay(juce::AudioPluginInstance& plugin, RollingHead& head)
{
    for (int attempt = 0; attempt < 400; ++attempt)
    {
        std::vector<std::vector<float>> out;
        play(plugin, head, 20000, 512, 512, out);
        float level = 0.0f;
        for (float v : out[2])
            level = juce::jmax(level, std::abs(v));
        if (level > 0.1f)
            return true;
        juce::Thread::sleep(10);
    }
    return false;
}

// Mean distance of rising zero crossings where the signal sounds.
double period(const std::vector<float>& signal, size_t from, size_t to)
{
    std::vector<double> crossings;
    for (size_t k = from + 1; k < to && k < signal.size(); ++k)
        if (signal[k - 1] < 0.0f && signal[k] >= 0.0f && std::abs(signal[k - 1] - signal[k]) > 0.02f)
            crossings.push_back(k - 1 + signal[k - 1] / (signal[k - 1] - signal[k]));
    std::vector<double> gaps;
    for (size_t i = 1; i < crossings.size(); ++i)
        if (crossings[i] - crossings[i - 1] < 80.0)
            gaps.push_back(crossings[i] - crossings[i - 1]);
    if (gaps.empty())
        return 0.0;
    double sum = 0.0;
    for (double g : gaps)
        sum += g;
    return sum / (double) gaps.size();
}

size_t firstSounding(const std::vector<float>& signal)
{
    for (size_t k = 0; k < signal.size(); ++k)
        if (std::abs(signal[k]) > 1.0e-4f)
            return k;
    return signal.size();
}

// Stems, timing and the replacement's pitch at a rate, from block position 0.
void expectProjectPlaysAt(juce::AudioPluginInstance& plugin, RollingHead& head, double rate)
{
    ASSERT_TRUE(waitUntilStemsPlay(plugin, head)) << rate;
    head.playing = false;
    std::vector<std::vector<float>> out;
    play(plugin, head, 0, 512, 512, out); // a transport edge restarts the chains
    head.playing = true;
    out.clear();
    const int latency = plugin.getLatencySamples();
    play(plugin, head, 0, latency + (int) rate / 2, 512, out);
    // Kick (bus 1, channels 2 and 3): stem sample 0 leaves the chain at block position latency.
    const auto kickStart = firstSounding(out[2]);
    EXPECT_NEAR((double) kickStart, (double) latency, 1.0) << rate;
    EXPECT_NEAR(period(out[2], (size_t) latency, out[2].size()), rate / 1000.0, 0.05) << "kick at " << rate;
    // Snare (bus 2): its hits replaced by the 1 kHz sample.
    // (Hits overlap and decay, so the estimate is looser; a preset staged at
    // another rate would be 8 % off.)
    EXPECT_NEAR(period(out[4], (size_t) latency, out[4].size()), rate / 1000.0, 0.01 * rate / 1000.0)
        << "replacement at " << rate;
    // The main mix carries both tones.
    EXPECT_NEAR(period(out[0], (size_t) latency, out[0].size()), rate / 1000.0, 0.01 * rate / 1000.0)
        << "mix at " << rate;
}
}

TEST(PluginHosting, Vst3RestoredBeforePreparingPlaysItsProjectInTimeAndTuneAcrossRates)
{
    Vst3Session session;
    // The state first, then the preparation at 48 kHz.
    auto plugin = session.open(48000.0, projectState("hostedproject"));
    ASSERT_NE(plugin, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(plugin->getLatencySamples(), 4320);
    expectProjectPlaysAt(*plugin, session.head, 48000.0);

    // The host changes its rate.
    plugin->releaseResources();
    plugin->prepareToPlay(44100.0, 512);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(plugin->getLatencySamples(), 3969);
    expectProjectPlaysAt(*plugin, session.head, 44100.0);
    plugin->releaseResources();
}

namespace
{
std::unique_ptr<juce::AudioPluginInstance> lv2Instance(juce::LV2PluginFormat& format, double rate)
{
    format.searchPathsForPlugins(
        juce::FileSearchPath(juce::File(VORAMI_LV2_BUNDLE).getParentDirectory().getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, "https://pexora.com/plugins/vorami");
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*types[0], rate, 512, error);
}

// The LV2 host keeps the plug-in's state as a base64 text inside its own
// state; this puts the project's state (unwrapped from the VST3 form) there.
void restoreThroughLv2(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& vst3State)
{
    const auto wrapped = juce::AudioProcessor::getXmlFromBinary(vst3State.getData(), (int) vst3State.getSize());
    ASSERT_NE(wrapped, nullptr);
    const auto ours = wrapped->getChildByName("IComponent")->getAllSubText();
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    auto text = hostState.toString();
    // The one quoted literal that is the framework's base64 form of a state.
    int from = 0;
    bool replaced = false;
    while (!replaced && (from = text.indexOf(from, "\"")) >= 0)
    {
        const int to = text.indexOf(from + 1, "\"");
        if (to < 0)
            break;
        const auto literal = text.substring(from + 1, to);
        juce::MemoryBlock decoded;
        if (literal.length() > 40 && decoded.fromBase64Encoding(literal)
            && juce::AudioProcessor::getXmlFromBinary(decoded.getData(), (int) decoded.getSize()) != nullptr)
        {
            text = text.replaceSection(from + 1, literal.length(), ours);
            replaced = true;
        }
        from = to + 1;
    }
    ASSERT_TRUE(replaced) << text;
    plugin.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}
}

// A VST3 host never sends more than it prepared (the framework's VST3 wrapper
// copies the block into buffers of that size before the plug-in sees it); an
// LV2 host may, so the larger blocks go through the LV2 bundle.
TEST(PluginHosting, Lv2BlocksTwiceThePreparedSizeStillPlayTheStemsAndTheDelayedInput)
{
    juce::LV2PluginFormat format;
    std::vector<std::vector<float>> results[2];
    for (int run = 0; run < 2; ++run)
    {
        auto plugin = lv2Instance(format, 44100.0);
        ASSERT_NE(plugin, nullptr);
        RollingHead head;
        head.playing = true;
        plugin->setPlayHead(&head);
        plugin->prepareToPlay(44100.0, 512);
        restoreThroughLv2(*plugin, projectState("bigblocks"));
        play(*plugin, head, 0, 512 * 100, run == 0 ? 1024 : 512, results[run]);
        plugin->releaseResources();
    }
    // JUCE's LV2 host passes the transport position with a lag of its own
    // that depends on the block size, so the stems are compared by level here
    // (the processor's tests compare them sample by sample).
    const auto& big = results[0];
    const auto& prepared = results[1];
    float kick = 0.0f, kickPrepared = 0.0f;
    for (size_t k = 0; k < 44100; ++k)
    {
        kick = juce::jmax(kick, std::abs(big[2][k]));
        kickPrepared = juce::jmax(kickPrepared, std::abs(prepared[2][k]));
    }
    EXPECT_GT(kick, 0.45f);
    EXPECT_NEAR(kick, kickPrepared, 0.01f);
}

TEST(PluginHosting, Vst3MonoInputLeavesNoGarbageOnTheSecondMainChannel)
{
    Vst3Session session;
    // A reopened project that holds no stems: the input plays, delayed by the reported latency.
    auto plugin = session.open(44100.0, projectState("monoinput", false), [](juce::AudioPluginInstance& instance) {
        auto layout = instance.getBusesLayout();
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
        EXPECT_TRUE(instance.setBusesLayout(layout));
    });
    ASSERT_NE(plugin, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    ASSERT_EQ(plugin->getTotalNumInputChannels(), 1);
    const auto input = [](juce::int64 t) { return (float) (t % 300) * 0.001f; };
    std::vector<std::vector<float>> out;
    play(*plugin, session.head, 0, 512 * 20, 512, out, input);
    const int latency = plugin->getLatencySamples();
    ASSERT_EQ(latency, 3969);
    for (size_t k = 0; k < out[0].size(); ++k)
    {
        ASSERT_EQ(out[1][k], 0.0f) << k;
        ASSERT_FLOAT_EQ(out[0][k], (juce::int64) k < latency ? 0.0f : input((juce::int64) k - latency)) << k;
    }
    plugin->releaseResources();
}

// What a host's session does to the plug-in, with every stage of every stem
// on: load, prepare, a few seconds of playback, a state saved and restored
// into a second instance, unload. The sanitizer build runs it to catch a
// write past a buffer or a use after free anywhere on that path.
TEST(PluginHosting, Vst3SessionWithEveryStageOn)
{
    Vst3Session session;
    auto plugin = session.open(44100.0, projectState("everystage"));
    ASSERT_NE(plugin, nullptr);
    // The stems play before the stages go on (a gated or replaced kick may be quiet).
    ASSERT_TRUE(waitUntilStemsPlay(*plugin, session.head));
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* parameter : plugin->getParameters())
        byName[parameter->getName(100)] = parameter;
    for (int stem = 0; stem < 7; ++stem)
        for (const char* name : { "Gate Enable ", "Shaper Enable ", "Kestrova Enable ", "Kestrova MIDI Out Enable " })
        {
            auto* parameter = byName[juce::String(name) + juce::String(stem)];
            ASSERT_NE(parameter, nullptr) << name << stem;
            parameter->setValueNotifyingHost(1.0f);
        }

    std::vector<std::vector<float>> out;
    play(*plugin, session.head, 0, 3 * 44100, 512, out, [](juce::int64 t) { return tone((int) (t % 44100), 44100.0); });
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_TRUE(std::isfinite(v));

    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    plugin->releaseResources();
    plugin.reset();

    auto restored = session.open(44100.0, saved);
    ASSERT_NE(restored, nullptr);
    std::vector<std::vector<float>> again_out;
    play(*restored, session.head, 0, 44100, 512, again_out,
         [](juce::int64 t) { return tone((int) (t % 44100), 44100.0); });
    for (const auto& channel : again_out)
        for (float v : channel)
            ASSERT_TRUE(std::isfinite(v));
    juce::MemoryBlock again;
    restored->getStateInformation(again);
    EXPECT_EQ(again, saved);
    restored->releaseResources();
}

TEST(PluginHosting, Lv2BundleLoadsAndRuns)
{
    const juce::File bundle(VORAMI_LV2_BUNDLE);
    ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
    juce::LV2PluginFormat format;
    const auto found =
        format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false);
    ASSERT_TRUE(found.contains("https://pexora.com/plugins/vorami")) << found.joinIntoString(", ");
    auto plugin = instantiate(format, "https://pexora.com/plugins/vorami");
    ASSERT_NE(plugin, nullptr);
    exercise(*plugin, false, false, true);
}

int main(int argc, char** argv)
{
    testing_sandbox::enterSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
