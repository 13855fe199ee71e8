/*
 * Pins down the start command sent to the engine, byte for byte. Settings become an argument list,
 * and the list becomes one line of JSON. The table checks that line for combinations of processor
 * flag, sample rate and stem format, and the later tests check escaping and that a parser gets the
 * same arguments back.
 */
#include <gtest/gtest.h>

#include "jobclient/StartCommand.h"

namespace
{
struct StartCase
{
    bool forceCpu;
    double rate;
    bool flac;
    // The whole line, with argument order, the spaces after colons and commas, and the closing
    // newline all significant.
    const char* expected;
};

class StartCommandBytes : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(StartCommandBytes, MatchTheEngineLine)
{
    const auto& c = GetParam();
    EngineJobSettings settings;
    settings.forceCpu = c.forceCpu;
    // The same two folders serve every case, so the expected lines differ just in the flags and
    // the rate.
    settings.inputFolder = juce::File("/tmp/Pexora/Audio/p1/input");
    settings.stemsFolder = juce::File("/tmp/Pexora/Audio/p1/stems");
    settings.outputRate = c.rate;
    settings.flacStems = c.flac;

    EXPECT_EQ(buildStartCommand(buildEngineArguments(settings)).toStdString(), std::string(c.expected));
}

// A whole rate is written without a decimal point, 44100.0 as 44100, while 22050.5 keeps its
// fraction. The flags --force_cpu and --FLAC appear when set and are left out entirely otherwise,
// with no false value written.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartCommandBytes,
    ::testing::Values(
        StartCase { true, 44100.0, false,
                    "{\"command\": \"start\", \"args\": [\"--force_cpu\", \"--config_path=pexora.yaml\", "
                    "\"--start_check_point=pexora3.ckpt\", \"--input_folder=/tmp/Pexora/Audio/p1/input\", "
                    "\"--store_dir=/tmp/Pexora/Audio/p1/stems\", \"--output_rate=44100\"]}\n" },
        StartCase { true, 48000.0, true,
                    "{\"command\": \"start\", \"args\": [\"--force_cpu\", \"--config_path=pexora.yaml\", "
                    "\"--start_check_point=pexora3.ckpt\", \"--input_folder=/tmp/Pexora/Audio/p1/input\", "
                    "\"--store_dir=/tmp/Pexora/Audio/p1/stems\", \"--output_rate=48000\", \"--FLAC\"]}\n" },
        StartCase { false, 88200.0, false,
                    "{\"command\": \"start\", \"args\": [\"--config_path=pexora.yaml\", "
                    "\"--start_check_point=pexora3.ckpt\", \"--input_folder=/tmp/Pexora/Audio/p1/input\", "
                    "\"--store_dir=/tmp/Pexora/Audio/p1/stems\", \"--output_rate=88200\"]}\n" },
        StartCase { false, 22050.5, true,
                    "{\"command\": \"start\", \"args\": [\"--config_path=pexora.yaml\", "
                    "\"--start_check_point=pexora3.ckpt\", \"--input_folder=/tmp/Pexora/Audio/p1/input\", "
                    "\"--store_dir=/tmp/Pexora/Audio/p1/stems\", \"--output_rate=22050.5\", \"--FLAC\"]}\n" },
        // A file's rate the engine cannot write (the standalone asks for the
        // file's own) is brought to the nearest one it can.
        StartCase { false, 4000.0, false,
                    "{\"command\": \"start\", \"args\": [\"--config_path=pexora.yaml\", "
                    "\"--start_check_point=pexora3.ckpt\", \"--input_folder=/tmp/Pexora/Audio/p1/input\", "
                    "\"--store_dir=/tmp/Pexora/Audio/p1/stems\", \"--output_rate=8000\"]}\n" },
        StartCase { false, 768000.0, false,
                    "{\"command\": \"start\", \"args\": [\"--config_path=pexora.yaml\", "
                    "\"--start_check_point=pexora3.ckpt\", \"--input_folder=/tmp/Pexora/Audio/p1/input\", "
                    "\"--store_dir=/tmp/Pexora/Audio/p1/stems\", \"--output_rate=384000\"]}\n" }));

TEST(StartCommand, ArgumentsOutsidePrintableAsciiAreEscaped)
{
    const auto quoted = quoteJsonAscii(juce::String::fromUTF8("/home/j\xc3\xbcrgen/\"a\\b\"\t\xf0\x9f\xa5\x81"));
    EXPECT_EQ(quoted.toStdString(), "\"/home/j\\u00fcrgen/\\\"a\\\\b\\\"\\t\\ud83e\\udd41\"");
}

TEST(StartCommand, ParsesBackToTheArgumentList)
{
    EngineJobSettings settings;
    settings.inputFolder = juce::File(juce::String::fromUTF8("/tmp/Pexora/caf\xc3\xa9/input"));
    settings.stemsFolder = juce::File("/tmp/Pexora/x/stems");
    const auto arguments = buildEngineArguments(settings);
    const auto line = buildStartCommand(arguments);

    ASSERT_TRUE(line.endsWithChar('\n'));
    // The first newline is also the last character, so a reader that splits on newlines gets the
    // command as a single message.
    EXPECT_EQ(line.indexOfChar('\n'), line.length() - 1);
    const auto parsed = juce::JSON::parse(line);
    ASSERT_TRUE(parsed.isObject());
    EXPECT_EQ(parsed["command"].toString(), "start");
    const auto* args = parsed["args"].getArray();
    ASSERT_NE(args, nullptr);
    // Stops the test on a size mismatch, since the loop below indexes both lists by the same
    // count.
    ASSERT_EQ(args->size(), arguments.size());
    for (int i = 0; i < arguments.size(); ++i)
        EXPECT_EQ((*args)[i].toString(), arguments[i]);
}

// Expects the check to say no, so this test holds just on machines without such a processor.
TEST(StartCommand, NoAppleSiliconHereSoTheEngineComputesOnTheProcessor)
{
    EXPECT_FALSE(isRunningOnAppleSiliconCPU());
}
}
