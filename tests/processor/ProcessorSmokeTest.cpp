/*
 * Constructs one processor and checks the name it gives hosts.
 */
#include <gtest/gtest.h>

#include "processor/PexoraAudioProcessor.h"

TEST(ProcessorSmoke, NameIsVorami)
{
    PexoraAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Vorami");
}
