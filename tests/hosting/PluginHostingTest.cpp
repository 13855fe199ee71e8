/*
 * Checks the built plug-in from the host's side. Both tests locate a bundle on disk, get an
 * instance from instantiate() and hand it to exercise(), which goes through buses, parameters, one
 * block of audio and a state round trip. Three flags tell exercise() which facts to compare for
 * the format at hand: the VST3 run checks bus names and parameter order, the LV2 run checks
 * parameter IDs. main() enters the sandbox first and then keeps JUCE initialised while the tests
 * run, because exercise() runs JUCE's message loop.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "common/TestSandbox.h"

#include <map>

// Loads the built bundles as a host would, with JUCE's VST3 and LV2 hosting.

namespace
{
// Listed in bus order: exercise() compares entry b with output bus b. Eight stereo buses give the
// 16 output channels.
const char* const outputBusNames[] = { "Main Mix", "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash", "Other" };
// Runs parallel to parameterTexts: entry n of both arrays belongs to the same parameter, so a new
// one must go into both at the same place.
const char* const parameterBases[] = { "gain", "mute", "solo", "kestrovaEnable", "kestrovaMidiOutEnable", "kestrovaMidiNote",
                                       "kestrovaMidiChannel", "kestrovaSensitivity", "kestrovaBlend", "gateEnable",
                                       "gateThreshold", "gateAttack", "gateHold", "gateRelease", "dynamicsEnable",
                                       "dynamicsAttack", "dynamicsSustain" };
// Each text ends in a space because the number is appended straight to it: "Volume " and 0 make
// "Volume 0".
const char* const parameterTexts[] = { "Volume ", "Mute ", "Solo ", "Kestrova Enable ", "Kestrova MIDI Out Enable ",
                                       "Kestrova MIDI Note ", "Kestrova MIDI Channel ", "Kestrova Sensitivity ",
                                       "Kestrova Blend ", "Gate Enable ", "Gate Threshold ", "Gate Attack ", "Gate Hold ",
                                       "Gate Release ", "Shaper Enable ", "Shaper Attack ", "Shaper Sustain " };

// The identifier is whatever the format looks plug-ins up by: a bundle path for VST3, a URI for
// LV2. A failure is recorded here and yields nullptr, so a caller has to check the result before
// using it.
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
    // 17 parameters for each of 7 numbers, 0 to 6, make 119. More are accepted because the host
    // may add its own.
    ASSERT_GE(parameters.size(), 119);
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* parameter : parameters)
        byName[parameter->getName(100)] = parameter;
    for (int k = 0; k < 119; ++k)
    {
        // The parameters run number by number, 17 at a time: k = 18 gives 18 % 17 = 1 and 18 / 17
        // = 1, hence "Mute 1".
        const auto name = juce::String(parameterTexts[k % 17]) + juce::String(k / 17);
        ASSERT_EQ(byName.count(name), 1u) << name;
        if (inOrder)
            EXPECT_EQ(parameters[k]->getName(100), name);
        if (idsKnown)
        {
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(byName[name]);
            ASSERT_NE(hosted, nullptr);
            // Only the end of the ID is compared, so anything the format puts in front of it does
            // not matter.
            EXPECT_TRUE(hosted->getParameterID().endsWith(juce::String(parameterBases[k % 17]) + juce::String(k / 17)))
                << hosted->getParameterID();
        }
    }
    auto* gain0 = byName["Volume 0"];
    auto* sustain6 = byName["Shaper Sustain 6"];

    // Stopped transport: the input passes straight to the main mix.
    plugin.prepareToPlay(44100.0, 512);
    // Processing is in place, so the one buffer needs as many channels as the larger of the two
    // sides.
    juce::AudioBuffer<float> buffer(juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 512);
    buffer.clear();
    for (int i = 0; i < 512; ++i)
    {
        // The two channels carry different signals, a sine and a constant, so swapped or mixed
        // channels would fail the comparison.
        buffer.setSample(0, i, 0.5f * std::sin((float) i * 0.05f));
        buffer.setSample(1, i, 0.25f);
    }
    // processBlock() overwrites its buffer; the comparison needs this copy from before the call.
    juce::AudioBuffer<float> input(buffer);
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_FLOAT_EQ(buffer.getSample(0, i), input.getSample(0, i));
        ASSERT_FLOAT_EQ(buffer.getSample(1, i), input.getSample(1, i));
    }
    // Channels 2 to 15 are the seven buses after the main mix.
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
    // Both values are moved well away from the saved 0.25 and 0.9, so the final checks pass only
    // if the state really restores them.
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

TEST(PluginHosting, Lv2BundleLoadsAndRuns)
{
    const juce::File bundle(VORAMI_LV2_BUNDLE);
    ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
    juce::LV2PluginFormat format;
    // An LV2 plug-in is looked up by URI, not by file. Searching the folder above the bundle makes
    // the URI known to this format object, which instantiate() then relies on.
    const auto found = format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false);
    ASSERT_TRUE(found.contains("https://pexora.com/plugins/vorami")) << found.joinIntoString(", ");
    auto plugin = instantiate(format, "https://pexora.com/plugins/vorami");
    ASSERT_NE(plugin, nullptr);
    exercise(*plugin, false, false, true);
}

int main(int argc, char** argv)
{
    testing_sandbox::enterSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    // Has to live until RUN_ALL_TESTS() returns, since the tests use the message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
