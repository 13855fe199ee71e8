/*
 * Pins down how a list of job arguments becomes options: what is parsed, what keeps its default,
 * and which lists throw OptionError. Accepted output rates run from 8000 to 384000, tested at both
 * ends and one step outside.
 */
#include <gtest/gtest.h>

#include "service/EngineOptions.h"

namespace
{
TEST(JobOptions, ThePlugInsListParsesWithDefaultsForTheRest)
{
    // Values may hold spaces and further equals signs: "--store_dir=/out=dir" has to split at its
    // first "=" to give "/out=dir".
    const auto o = pexora::parseJobOptions({ "--force_cpu", "--config_path=/x/y/pexora.yaml",
                                             "--start_check_point=", "--input_folder=/in put", "--store_dir=/out=dir",
                                             "--output_rate=48000", "--FLAC" });
    EXPECT_TRUE(o.force_cpu);
    EXPECT_TRUE(o.flac);
    EXPECT_EQ(o.config_path, "/x/y/pexora.yaml");
    EXPECT_EQ(o.start_check_point, "");
    EXPECT_EQ(o.input_folder, "/in put");
    EXPECT_EQ(o.store_dir, "/out=dir");
    EXPECT_EQ(o.output_rate, 48000);
    EXPECT_FALSE(o.model_type.has_value());
    EXPECT_EQ(o.device_ids, std::vector<int> { 0 });
}

TEST(JobOptions, ModelTypeAndDevicesAreTakenAsGiven)
{
    const auto o = pexora::parseJobOptions({ "--model_type=", "--device_ids=2,3" });
    // An empty value still counts as given, unlike an absent option. ASSERT stops the test before
    // an unset optional is dereferenced.
    ASSERT_TRUE(o.model_type.has_value());
    EXPECT_EQ(*o.model_type, "");
    EXPECT_EQ(o.device_ids, (std::vector<int> { 2, 3 }));
}

TEST(JobOptions, RefusedLists)
{
    // Each list holds a single argument, so list[0] in the failure message identifies the case.
    // Switch names are case-sensitive: "--FLAC" is accepted above, "--flac" is not.
    const std::vector<std::vector<std::string>> refused = {
        { "--output_rate=44k" },
        { "--output_rate=" },
        { "--output_rate=0" },
        { "--bogus=1" },
        { "positional" },
        { "--FLAC=1" },
        { "--store_dir" },
        { "--device_ids=a" },
        { "--flac" },
        // Rates that would size buffers from nothing.
        { "--output_rate=7999" },
        { "--output_rate=384001" },
        { "--output_rate=2147483647" },
        { "--output_rate=-44100" },
    };
    for (const auto& list : refused)
        EXPECT_THROW(pexora::parseJobOptions(list), pexora::OptionError) << list[0];
}

TEST(JobOptions, OutputRatesAtTheEdgesOfTheRangeAreAccepted)
{
    for (int rate : { 8000, 22050, 384000 })
        EXPECT_EQ(pexora::parseJobOptions({ "--output_rate=" + std::to_string(rate) }).output_rate, rate);
}
}
