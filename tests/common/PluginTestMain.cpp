#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "common/TestSandbox.h"

int main(int argc, char** argv)
{
    testing_sandbox::enterSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
