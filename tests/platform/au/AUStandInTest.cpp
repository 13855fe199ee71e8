/*
 * Loads the AudioUnit library at run time and drives it only through the function table its
 * factory returns, as a host would. The fixture resolves the factory and the table; tests that
 * need an instance open and close their own, and initialise it before rendering. State travels
 * through a Dictionary whose view is handed to both SaveState and RestoreState.
 */
#include <gtest/gtest.h>

#include "common/AUHost.h"

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using au_host::code;
using au_host::Dictionary;

class AUStandIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = dlopen(VORAMI_AU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        // A fatal failure in SetUp keeps the test body from running, so the tests use factory and
        // unitInterface without checking them again.
        ASSERT_NE(library, nullptr) << dlerror();
        factory = reinterpret_cast<decltype(factory)>(dlsym(library, "VoramiAUFactory"));
        ASSERT_NE(factory, nullptr);
        const VoramiAUComponentDescription description { code("aufx"), code("Vrmi"), code("Pxra") };
        unitInterface = factory(&description);
        ASSERT_NE(unitInterface, nullptr);
    }

    void* library = nullptr;
    const VoramiAUPlugInInterface* (*factory)(const VoramiAUComponentDescription*) = nullptr;
    const VoramiAUPlugInInterface* unitInterface = nullptr;
};
}

TEST_F(AUStandIn, FactoryRefusesOtherUnits)
{
    // Differs from the description in SetUp in its second code alone, so one mismatch is enough
    // for a refusal.
    const VoramiAUComponentDescription other { code("aufx"), code("Othr"), code("Pxra") };
    EXPECT_EQ(factory(&other), nullptr);
    EXPECT_EQ(factory(nullptr), nullptr);
}

TEST_F(AUStandIn, OpensProcessesABlockAndRoundTripsItsState)
{
    auto* unit = unitInterface->Open();
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unitInterface->Initialize(unit, 44100.0, 512), 0);
    EXPECT_EQ(unitInterface->GetInputChannelCount(unit), 2u);
    EXPECT_EQ(unitInterface->GetOutputChannelCount(unit), 16u);
    // The latency is 0.09 s at either rate: 0.09 * 44100 = 3969 here and 0.09 * 48000 = 4320 for
    // the second instance below.
    EXPECT_EQ(unitInterface->GetLatencySamples(unit), 3969u);
    EXPECT_EQ(unitInterface->GetParameterCount(unit), 119u);

    // Stopped transport: the input passes to the main mix, the stem buses are silent.
    std::vector<float> left(512), right(512);
    for (int i = 0; i < 512; ++i)
    {
        left[(size_t) i] = 0.001f * (float) i;
        right[(size_t) i] = -0.001f * (float) i;
    }
    const float* inputs[] = { left.data(), right.data() };
    // Filled with 7 so that the zeros expected on channels 2 to 15 must have been written by
    // Render.
    std::vector<std::vector<float>> out(16, std::vector<float>(512, 7.0f));
    std::vector<float*> outputs;
    for (auto& o : out)
        outputs.push_back(o.data());
    ASSERT_EQ(unitInterface->Render(unit, 0, 0, inputs, 2, outputs.data(), 16, 512), 0);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
    for (int c = 2; c < 16; ++c)
        for (float v : out[(size_t) c])
            ASSERT_EQ(v, 0.0f);

    // Playing without stems: silence.
    ASSERT_EQ(unitInterface->Render(unit, 512, 1, inputs, 2, outputs.data(), 16, 512), 0);
    // out[0] still held the ramp from the first Render, so the silence has to be written over it.
    for (float v : out[0])
        ASSERT_EQ(v, 0.0f);

    unitInterface->SetParameter(unit, 0, 0.25f);  // gain0
    // The last index: 17 parameters for each of 7 stems, so stem 6 ends at 6 * 17 + 16 = 118.
    unitInterface->SetParameter(unit, 118, 0.9f); // dynamicsSustain6
    Dictionary dictionary;
    const auto view = dictionary.view();
    ASSERT_EQ(unitInterface->SaveState(unit, &view), 0);
    ASSERT_EQ(dictionary.values.count("jucePluginState"), 1u);
    EXPECT_GT(dictionary.values["jucePluginState"].size(), 100u);

    // Both values are moved away from the saved ones, so the checks after RestoreState cannot pass
    // on leftovers.
    unitInterface->SetParameter(unit, 0, 1.0f);
    unitInterface->SetParameter(unit, 118, 0.0f);
    ASSERT_EQ(unitInterface->RestoreState(unit, &view), 0);
    EXPECT_NEAR(unitInterface->GetParameter(unit, 0), 0.25f, 1e-4);
    EXPECT_NEAR(unitInterface->GetParameter(unit, 118), 0.9f, 1e-4);

    // A second instance restores the same state from the dictionary.
    auto* second = unitInterface->Open();
    ASSERT_EQ(unitInterface->Initialize(second, 48000.0, 256), 0);
    EXPECT_EQ(unitInterface->GetLatencySamples(second), 4320u);
    ASSERT_EQ(unitInterface->RestoreState(second, &view), 0);
    EXPECT_NEAR(unitInterface->GetParameter(second, 0), 0.25f, 1e-4);
    unitInterface->Close(second);
    unitInterface->Close(unit);
}

TEST_F(AUStandIn, MissingStateIsRefused)
{
    auto* unit = unitInterface->Open();
    Dictionary empty;
    const auto view = empty.view();
    EXPECT_NE(unitInterface->RestoreState(unit, &view), 0);
    unitInterface->Close(unit);
}
