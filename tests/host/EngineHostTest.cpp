/*
 * Runs the engine as a separate process and talks to it over a local TCP connection, one JSON
 * command or reply per line. The Engine fixture prepares the folders and the configuration, picks
 * a port, starts the process and connects. A job test then sends start, polls progress until
 * completed or error shows, and inspects the stems, the log and the exit status. Other tests cover
 * malformed commands, unusable configurations and checkpoints, the handling of connections and the
 * host's exit codes. The last group runs shipped configurations from an engine folder named by the
 * environment.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <yaml-cpp/yaml.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "EngineProcess.h"
#include "common/PythonFixture.h"
#include "common/TestSandbox.h"
#include "service/AudioFiles.h"

using namespace engine_test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace
{
std::string testConfig(int delayMs, const std::string& extraModel = "", int overlap = 2)
{
    return "model: {stems: 2, delay_ms: " + std::to_string(delayMs) + extraModel
           + "}\naudio: {chunk_size: 4410}\ninference: {num_overlap: " + std::to_string(overlap)
           + ", batch_size: 1}\ntraining:\n  instruments: [kick, snare]\n";
}

void writeTone(const fs::path& path, int64_t channels, double seconds, int rate, pexora::StemFormat format)
{
    const auto frames = static_cast<int64_t>(seconds * rate);
    auto t = torch::arange(frames, torch::kFloat32) / rate;
    pexora::writeStemFile(path, (torch::sin(t * 2 * M_PI * 330.0) * 0.2).unsqueeze(0).repeat({ channels, 1 }), rate,
                          format);
}

// dump() without an indent writes no line breaks and escapes those inside strings, so the command
// stays on the single line the protocol needs.
std::string startLine(const std::vector<std::string>& args)
{
    return json { { "command", "start" }, { "args", args } }.dump();
}

// An engine on a free port with a job's folders and the test configuration.
struct Engine
{
    // The configuration is written before the process starts, and connecting comes last. The tests
    // assert that client is not null before they use it.
    explicit Engine(int delayMs = 0, const std::string& extraModel = "")
    {
        folder = makeTestEngineFolder();
        std::ofstream(folder / "resources" / "test.yaml") << testConfig(delayMs, extraModel);
        input = testing_sandbox::makeTempFolder("input");
        stems = testing_sandbox::makeTempFolder("stems");
        port = freePort();
        process = std::make_unique<EngineProcess>(folder, std::vector<std::string> { std::to_string(port) });
        client = ControlClient::connectTo(port);
    }
    // The directory in --config_path is not where the constructor put the file; the job finds
    // test.yaml in the engine's resources folder by its file name. Tests rely on the
    // --option=value form to replace single arguments by their prefix.
    std::vector<std::string> jobArgs(const std::string& checkpoint = "", bool flac = false, int rate = 44100) const
    {
        std::vector<std::string> args { "--force_cpu",
                                        "--config_path=/elsewhere/test.yaml",
                                        "--start_check_point=" + checkpoint,
                                        "--input_folder=" + input.string(),
                                        "--store_dir=" + stems.string(),
                                        "--output_rate=" + std::to_string(rate),
                                        "--model_type=test_gain" };
        if (flac)
            args.push_back("--FLAC");
        return args;
    }
    // Asks for progress every 20 ms until done accepts a reply. A null reply is returned at once
    // without calling done, whose at() calls would throw on null. On timeout the last reply is
    // returned, so the caller must check its content.
    json pollUntil(const std::function<bool(const json&)>& done, std::chrono::seconds timeout = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        json reply;
        while (std::chrono::steady_clock::now() < deadline)
        {
            reply = client->command(R"({"command": "progress"})");
            if (reply.is_null() || done(reply))
                return reply;
            std::this_thread::sleep_for(20ms);
        }
        return reply;
    }
    // Starts a job on a tone of `seconds` in the input folder; true once it reports progress.
    bool startJobAndWaitUntilRunning(double seconds)
    {
        writeTone(input / "take.wav", 2, seconds, 44100, pexora::StemFormat::Wav);
        client->command(startLine(jobArgs()));
        // An idle engine also reports 0.0, so only a value above it shows that the job runs.
        const auto reply = pollUntil([](const json& r) { return r.at("progress").get<double>() > 0.0; });
        return reply.is_object() && reply.value("progress", 0.0) > 0.0;
    }
    // Returns the exit status, or -1 if the process has not ended within 10 s, so a comparison
    // with 0 catches both failures.
    int quitAndWait()
    {
        client->command(R"({"command": "quit"})");
        const auto status = process->waitForExit(10s);
        return status.value_or(-1);
    }
    fs::path folder, input, stems;
    int port = 0;
    // Members are destroyed in reverse order, so the client goes before the process it talks to.
    std::unique_ptr<EngineProcess> process;
    std::unique_ptr<ControlClient> client;
};

TEST(EngineHost, PresenceProbeExitsAtOnceWithoutOutput)
{
    // Only a leading -c marks the probe; the host case that passes 4321 and then -c hands both on
    // to the entry function.
    EngineProcess probe(makeTestEngineFolder(), { "-c", "anything" });
    EXPECT_EQ(probe.waitForExit(5s), 0);
    EXPECT_EQ(probe.output(), "");
}

TEST(EngineHost, WholeJobWritesEveryStemAndReportsRisingProgress)
{
    // The delay slows the network so that polling every 20 ms can catch progress strictly between
    // 0 and 1.
    Engine engine(30);
    ASSERT_TRUE(engine.client);
    // The gains set the stems apart: kick is 0.5 times the input and snare 2.0 times, so snare
    // must equal kick times 4.
    runPython("import torch\ntorch.save({'gain': torch.tensor([0.5, 2.0])}, "
              + pyString(engine.folder / "resources" / "gains.ckpt") + ")\n");
    writeTone(engine.input / "a.wav", 2, 1.0, 44100, pexora::StemFormat::Wav);
    writeTone(engine.input / "b.flac", 1, 0.5, 48000, pexora::StemFormat::Flac);

    EXPECT_EQ(engine.client->command(startLine(engine.jobArgs("gains.ckpt", true, 48000))),
              json({ { "status", "started" } }));
    std::vector<double> seen;
    // Records the progress of each reply on the way, so that order and intermediate values can be
    // checked after the job.
    const auto last = engine.pollUntil([&](const json& r) {
        seen.push_back(r.at("progress").get<double>());
        return r.at("completed").get<bool>() || r.contains("error");
    });
    ASSERT_FALSE(last.contains("error")) << last.dump() << engine.process->output();
    ASSERT_EQ(last.at("completed"), true);
    EXPECT_EQ(last.at("progress"), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0.0 && p < 1.0; }));

    // The last input wins: 0.5 s of mono, made stereo, at the output rate.
    for (const char* name : { "kick.flac", "snare.flac" })
    {
        SF_INFO info {};
        SNDFILE* f = sf_open((engine.stems / name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        sf_close(f);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 2);
        // 0.5 s at 48000 Hz is 24000 frames; the stems of a.wav would have 48000.
        EXPECT_EQ(info.frames, 24000);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(engine.stems), fs::directory_iterator()), 2);
    const auto kick = pexora::readAudioFile(engine.stems / "kick.flac").samples;
    const auto snare = pexora::readAudioFile(engine.stems / "snare.flac").samples;
    // The tolerance takes up the rounding of samples to the FLAC files' integers.
    EXPECT_TRUE(torch::allclose(snare, kick * 4.0, 1e-3, 1e-3)) << "the checkpoint's gains reach the stems";

    EXPECT_EQ(engine.client->command(R"({"command": "ack_complete"})"), json({ { "status", "acknowledged" } }));
    EXPECT_EQ(engine.client->command(R"({"command": "progress"})"),
              json({ { "progress", 0.0 }, { "completed", false } }));
    EXPECT_EQ(engine.quitAndWait(), 0);
}

TEST(EngineHost, InterruptStopsTheRunningJobBeforeReplying)
{
    // 8 s of tone is 352800 samples or 80 chunks of 4410, so with a delay of 150 ms the job is far
    // from its end when the first progress shows.
    Engine engine(150);
    ASSERT_TRUE(engine.client);
    ASSERT_TRUE(engine.startJobAndWaitUntilRunning(8.0)) << engine.process->output();

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.client->command(R"({"command": "interrupt"})"), json({ { "status", "interrupted" } }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(engine.client->command(R"({"command": "progress"})"),
              json({ { "progress", 0.0 }, { "completed", false } }));
    // Gives a worker that had outlived the reply time to write its stems before the folder is
    // checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fs::is_empty(engine.stems)) << "an interrupted job writes no stems";
    EXPECT_EQ(engine.quitAndWait(), 0);
}

TEST(EngineHost, AStartWhileAJobRunsIsIgnoredAndTheRunningJobEnds)
{
    // A second client starts a job of its own into another folder, or one with
    // arguments the engine refuses, while the first runs: neither runs nor
    // stops the first client's job.
    const auto otherStems = testing_sandbox::makeTempFolder("other-stems");
    for (const bool refused : { false, true })
    {
        SCOPED_TRACE(refused ? "refused arguments" : "another folder");
        Engine engine(100);
        ASSERT_TRUE(engine.client);
        ASSERT_TRUE(engine.startJobAndWaitUntilRunning(2.0)) << engine.process->output();

        auto other = ControlClient::connectTo(engine.port);
        ASSERT_TRUE(other);
        auto otherArgs = engine.jobArgs();
        for (auto& arg : otherArgs)
            if (arg.rfind("--store_dir=", 0) == 0)
                arg = "--store_dir=" + otherStems.string();
        if (refused)
            otherArgs = { "--output_rate=fast" };
        // Both runs expect the same reply: a running job is noticed before the arguments are
        // judged. Without a running job the same bad arguments end the connection, as
        // RefusedStartArgumentsEndOnlyThatConnection shows.
        EXPECT_EQ(other->command(startLine(otherArgs)),
                  json({ { "status", "started" }, { "ignored", "a job is already running" } }));

        const auto done =
            engine.pollUntil([](const json& r) { return r.contains("error") || r.at("completed") == true; }, 30s);
        EXPECT_EQ(done, json({ { "progress", 1.0 }, { "completed", true } })) << engine.process->output();
        EXPECT_FALSE(fs::is_empty(engine.stems));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(fs::is_empty(otherStems)) << "the start that met a running worker ran nothing";
        EXPECT_EQ(engine.quitAndWait(), 0);
    }
}

TEST(EngineHost, NumbersBeyondADoubleAreInvalidJsonAndTheEngineServesOn)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    // nlohmann::json reports a number overflow as out_of_range and not as parse_error, so a
    // handler for parse errors alone would miss it. Both the exponent form and the 400-digit
    // integer exceed a double's limit of about 1.8e308. The command itself is a valid one, so the
    // number is the only ground for refusal.
    const json invalid = { { "error", "invalid JSON" } };
    EXPECT_EQ(engine.client->command(R"({"command": "progress", "x": 1e999})"), invalid);
    EXPECT_EQ(engine.client->command("{\"command\": \"progress\", \"x\": " + std::string(400, '9') + "}"), invalid);
    EXPECT_EQ(engine.client->command(R"({"command": "progress"})"),
              json({ { "progress", 0.0 }, { "completed", false } }));
    EXPECT_EQ(engine.quitAndWait(), 0);
}

TEST(EngineHost, ProtocolErrorsGetTheirRepliesAndTheConnectionStaysUsable)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    const json invalid = { { "error", "invalid JSON" } };
    const json notObject = { { "error", "command must be a JSON object" } };
    const json unknown = { { "error", "unknown command" } };
    const json noArgs = { { "error", "start requires an args list of strings" } };
    const json idle = { { "progress", 0.0 }, { "completed", false } };

    // Command names are case-sensitive, a command that is no string counts as unknown, and extra
    // keys are ignored. The lines all go over one connection, so a reply that follows an error
    // also proves that the connection survived it.
    const struct
    {
        const char* line;
        json reply;
    } cases[] = {
        { "{not json", invalid },
        { "[1, 2]", notObject },
        { "\"progress\"", notObject },
        { R"({"command": "Progress"})", unknown },
        { R"({"command": 5})", unknown },
        { R"({"args": []})", unknown },
        { R"({"command": "start"})", noArgs },
        { R"({"command": "start", "args": "--FLAC"})", noArgs },
        { R"({"command": "start", "args": [1]})", noArgs },
        { R"({"command": "progress", "extra": true})", idle },
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine.client->command(c.line), c.reply) << c.line;

    // Two commands in one packet, blank lines and a carriage return.
    engine.client->sendRaw("{\"command\": \"progress\"}\n\n   \n[]\r\n");
    // Only two replies come back from the four lines: blank ones are skipped and the carriage
    // return after [] does no harm. value_or("null") turns a missing line into JSON null, which
    // fails the comparison instead of throwing.
    EXPECT_EQ(json::parse(engine.client->readLine().value_or("null")), idle);
    EXPECT_EQ(json::parse(engine.client->readLine().value_or("null")), notObject);
    // A bad line does not hold back the good one after it.
    engine.client->sendRaw("{oops\n{\"command\": \"ack_complete\"}\n");
    EXPECT_EQ(json::parse(engine.client->readLine().value_or("null")), invalid);
    EXPECT_EQ(json::parse(engine.client->readLine(2s).value_or("null")), json({ { "status", "acknowledged" } }));
    // A command split across packets is handled when its line feed arrives.
    engine.client->sendRaw("{\"comm");
    EXPECT_FALSE(engine.client->readLine(300ms).has_value());
    engine.client->sendRaw("and\": \"progress\"}");
    // The JSON is complete now, yet nothing may be answered: the line feed ends a command, not the
    // closing brace.
    EXPECT_FALSE(engine.client->readLine(300ms).has_value());
    engine.client->sendRaw("\n");
    EXPECT_EQ(json::parse(engine.client->readLine().value_or("null")), idle);
    // Interrupt without a job returns at once.
    EXPECT_EQ(engine.client->command(R"({"command": "interrupt"})", 2s), json({ { "status", "interrupted" } }));

    // "quit" answers, drops what follows and ends the process.
    engine.client->sendRaw("{\"command\": \"quit\"}\n{\"command\": \"progress\"}\n");
    EXPECT_EQ(json::parse(engine.client->readLine().value_or("null")), json({ { "status", "quitting" } }));
    EXPECT_FALSE(engine.client->readLine(500ms).has_value());
    EXPECT_EQ(engine.process->waitForExit(10s), 0);
}

TEST(EngineHost, FailedJobsReportTheirErrorInsteadOfPollingForever)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    const auto resources = engine.folder / "resources";
    // An overlap of 5000 exceeds the chunk of 4410, so a step of 4410 / 5000 in whole numbers
    // would be 0.
    std::ofstream(resources / "overlap.yaml") << testConfig(0, "", 5000);
    std::ofstream(resources / "failing.yaml") << testConfig(0, ", fail: true");
    std::ofstream(resources / "bogus.yaml") << testConfig(0, ", bogus: 1");
    // The file exists, so the refusal of ../secret.ckpt must come from the name and not from a
    // failed open.
    std::ofstream(engine.folder / "secret.ckpt") << "outside the resources";
    // Three gains do not fit the two stems of test.yaml.
    runPython("import torch\ntorch.save({'gain': torch.ones(3)}, " + pyString(resources / "three.ckpt") + ")\n");
    writeTone(engine.input / "in.wav", 2, 0.3, 44100, pexora::StemFormat::Wav);
    const auto textOnly = testing_sandbox::makeTempFolder("textonly");
    std::ofstream(textOnly / "notes.txt") << "no audio here";

    // mentions is a part of the error text that must point to the cause. overrides replace the
    // values of options that jobArgs already lists; an option missing there would change nothing.
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> overrides;
        const char* mentions;
    } cases[] = {
        { "missing configuration", { { "--config_path", "/a/b/absent.yaml" } }, "absent.yaml" },
        { "overlap beyond the chunk", { { "--config_path", "overlap.yaml" } }, "num_overlap" },
        { "missing checkpoint", { { "--start_check_point", "absent.ckpt" } }, "absent.ckpt" },
        { "checkpoint outside the resources", { { "--start_check_point", "../secret.ckpt" } }, "plain file name" },
        { "mis-shaped checkpoint", { { "--start_check_point", "three.ckpt" } }, "mis-shaped keys: gain" },
        { "network failure", { { "--config_path", "failing.yaml" } }, "test network failure" },
        { "unknown model option", { { "--config_path", "bogus.yaml" } }, "bogus" },
        { "unknown model type", { { "--model_type", "nope" } }, "not recognised" },
        { "model type without its section",
          { { "--model_type", "band_split_rnn_v2" } },
          "section model_v2 is missing" },
        { "configuration of another family", { { "--model_type", "scnet" } }, "ScnetModel: unknown option 'stems'" },
        { "no readable audio",
          { { "--input_folder", textOnly.string() } },
          "cannot read notes.txt: Format not recognised" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from the usual arguments and changes only its own, so the error can be
        // traced to that change. The next start follows without an acknowledgement: a failed job
        // does not block the engine.
        auto args = engine.jobArgs();
        for (const auto& [option, value] : c.overrides)
            for (auto& a : args)
                if (a.rfind(option + "=", 0) == 0)
                    a = option + "=" + value;
        ASSERT_EQ(engine.client->command(startLine(args)), json({ { "status", "started" } })) << c.name;
        const auto reply =
            engine.pollUntil([](const json& r) { return r.contains("error") || r.at("completed") == true; });
        EXPECT_EQ(reply.at("completed"), false) << c.name;
        const auto error = reply.value("error", "");
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << reply.dump();
        // "frame #" and "Exception raised from" belong to the backtrace that LibTorch adds to its
        // exception texts; the client gets the message without it.
        EXPECT_EQ(error.find("frame #"), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find("Exception raised from"), std::string::npos) << c.name << ": " << error;
        EXPECT_LE(error.size(), 300u) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(engine.stems));
    // The log keeps what the reply leaves out.
    EXPECT_NE(engine.process->output().find("frame #0"), std::string::npos);

    // After failures a good job still runs, and the old error is gone.
    engine.client->command(startLine(engine.jobArgs()));
    const auto done = engine.pollUntil([](const json& r) { return r.contains("error") || r.at("completed") == true; });
    EXPECT_EQ(done, json({ { "progress", 1.0 }, { "completed", true } }));
    EXPECT_EQ(engine.quitAndWait(), 0);
}

// A shipped configuration with one option changed, as a user might edit it.
std::string editedResource(const std::string& resource, const std::string& section, const std::string& option,
                           const std::string& value)
{
    // Needs the source tree's path in the environment. YAML::Load parses value, so "0" arrives as
    // a scalar like one in the file. Assigning to an absent key adds it, so section and option
    // must match the resource's spelling.
    auto root = YAML::LoadFile(testing_sandbox::environment("VORAMI_SOURCE_DIR") + "/engine/resources/" + resource);
    root[section][option] = YAML::Load(value);
    YAML::Emitter out;
    out << root;
    return out.c_str();
}

TEST(EngineHost, HostileModelFilesEndInAPlainErrorAndTheEngineServesOn)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    const auto resources = engine.folder / "resources";
    // Each of these files is a shipped configuration with a single extreme value, so the error
    // must name that option. 1e8 layers or 1e9 channels are far too many to build, so the value
    // has to be refused before the network is constructed.
    std::ofstream(resources / "hop.yaml") << editedResource("tfc_tdf.yaml", "audio", "hop_size", "0");
    std::ofstream(resources / "deep.yaml") << editedResource("pexora.yaml", "model", "time_depth", "100000000");
    std::ofstream(resources / "levels.yaml") << editedResource("demucs.yaml", "htdemucs", "level_count", "1000");
    std::ofstream(resources / "wide.yaml")
        << editedResource("segmentation_mask.yaml", "model", "channel_count", "1000000000");
    // 300,000 nested tuples under the key the test network loads.
    runPython("import zipfile\nwith zipfile.ZipFile(" + pyString(resources / "nested.ckpt")
              + ", 'w') as z:\n"
                "    z.writestr('archive/data.pkl', b'\\x80\\x02}X\\x04\\x00\\x00\\x00gain' + b')'"
                " + b'\\x85' * 300000 + b's.')\n"
                "    z.writestr('archive/version', '3\\n')\n");
    writeTone(engine.input / "in.wav", 2, 0.3, 44100, pexora::StemFormat::Wav);

    const struct
    {
        const char* name;
        const char* modelType;
        const char* config;
        const char* checkpoint;
        const char* mentions;
    } cases[] = {
        { "hop of 0", "tfc_tdf", "hop.yaml", "", "hop_size" },
        { "1e8 time layers", "bs_roformer", "deep.yaml", "", "time_depth" },
        { "1000 Demucs levels", "demucs", "levels.yaml", "", "level_count" },
        { "1e9 channels", "segmentation_mask", "wide.yaml", "", "channel_count" },
        { "deeply nested checkpoint", "test_gain", "test.yaml", "nested.ckpt", "nest deeper" },
    };
    for (const auto& c : cases)
    {
        auto args = engine.jobArgs(c.checkpoint);
        for (auto& a : args)
        {
            if (a.rfind("--config_path=", 0) == 0)
                a = std::string("--config_path=") + c.config;
            if (a.rfind("--model_type=", 0) == 0)
                a = std::string("--model_type=") + c.modelType;
        }
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(engine.client->command(startLine(args)), json({ { "status", "started" } })) << c.name;
        // The limit of 30 s, half the default, fails a case that gets lost in building the network
        // or unpacking the checkpoint.
        const auto reply =
            engine.pollUntil([](const json& r) { return r.contains("error") || r.at("completed") == true; }, 30s);
        const auto error = reply.value("error", "");
        // The default of true makes a reply without completed fail too.
        EXPECT_EQ(reply.value("completed", true), false) << c.name;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << reply.dump();
        EXPECT_EQ(error.find("frame #"), std::string::npos) << c.name;
        EXPECT_LE(error.size(), 300u) << c.name;
        std::printf("%s: refused after %.2f s\n", c.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    EXPECT_TRUE(fs::is_empty(engine.stems));
    EXPECT_EQ(engine.quitAndWait(), 0);
}

TEST(EngineHost, DeeplyNestedLinesAreRefusedAndTheEngineServesOn)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    const json tooDeep = { { "error", "command nested too deeply" } };
    // The unclosed case must be called too deep and not invalid JSON, so depth is judged before
    // the missing end is noticed. The third case is short and valid but 41 levels deep, an object
    // around 40 arrays, while the line accepted further down has 4. The limit lies somewhere
    // between.
    const std::string deep(100000, '[');
    const std::string cases[] = {
        deep + std::string(100000, ']'), // valid JSON, far too deep
        deep,                            // never closed
        "{\"command\": \"progress\", \"x\": " + std::string(40, '[') + std::string(40, ']') + "}",
    };
    for (const auto& line : cases)
        EXPECT_EQ(engine.client->command(line), tooDeep) << line.substr(0, 60);
    // Brackets inside a text and modest nesting are fine.
    EXPECT_EQ(engine.client->command(
                  R"({"command": "progress", "x": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "y": [[[1]]]})"),
              json({ { "progress", 0.0 }, { "completed", false } }));
    // A long line is no error by itself: 200000 spaces inside one array are parsed, and only the
    // array is refused.
    EXPECT_EQ(engine.client->command("[" + std::string(200000, ' ') + "]"),
              json({ { "error", "command must be a JSON object" } }));
    EXPECT_EQ(engine.quitAndWait(), 0);
    // The lines sent add up to some 500000 characters, so echoing even one of the long ones would
    // pass 20000.
    const auto output = engine.process->output();
    EXPECT_LT(output.size(), 20000u) << "received values are not echoed whole into the log";
}

TEST(EngineHost, EndedConnectionsAreReapedAsTheyEnd)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    // Reads the engine's virtual size from /proc, in kB. substr(7) skips "VmSize:" and stol skips
    // the blanks after it.
    const auto virtualKilobytes = [&engine] {
        std::ifstream status("/proc/" + std::to_string(engine.process->processId()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                return std::stol(line.substr(7));
        return 0L;
    };
    // Each refused start ends its connection; the engine goes on serving.
    const auto refused = [&engine] {
        auto client = ControlClient::connectTo(engine.port, 5s);
        ASSERT_TRUE(client);
        client->command(startLine({ "--output_rate=fast" }));
        EXPECT_TRUE(client->closedByPeer(5s));
    };
    // Five connections come first, so that memory the process takes only once is part of the
    // baseline.
    for (int i = 0; i < 5; ++i)
        refused();
    std::this_thread::sleep_for(500ms);
    const long before = virtualKilobytes();
    for (int i = 0; i < 100; ++i)
        refused();
    // The peer can see the close before the engine's thread has ended, so the engine gets time to
    // join it.
    std::this_thread::sleep_for(500ms);
    // The limit of 400 MB lies between the two outcomes: half of the 800 MB that unjoined stacks
    // would hold, yet room for six arenas of 64 MB, which make 384 MB.
    const long grown = virtualKilobytes() - before;
    // An unjoined thread keeps its whole stack (8 MB) reserved: 800 MB for
    // 100. A joined one gives it back; a malloc arena (64 MB) may stay.
    EXPECT_LT(grown, 400 * 1024) << "kB of address space kept by 100 ended connections";
    EXPECT_EQ(engine.client->command(R"({"command": "progress"})").at("completed"), false);
    EXPECT_EQ(engine.quitAndWait(), 0);
}

TEST(EngineHost, APipeInTheInputFolderNeitherBlocksTheJobNorQuit)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    // Opening a pipe for reading normally blocks until a writer opens it, and none does here. Its
    // name sorts first, so a job that reads in name order meets it before the real file.
    ASSERT_EQ(mkfifo((engine.input / "a-pipe.wav").c_str(), 0600), 0);
    writeTone(engine.input / "b-take.wav", 2, 0.3, 44100, pexora::StemFormat::Wav);
    engine.client->command(startLine(engine.jobArgs()));
    const auto done =
        engine.pollUntil([](const json& r) { return r.contains("error") || r.at("completed") == true; }, 20s);
    // Only one of the two entries was separated, so the job completes at 0.5. The end is told by
    // completed, not by progress reaching 1.0.
    EXPECT_EQ(done, json({ { "progress", 0.5 }, { "completed", true } })) << engine.process->output();
    EXPECT_NE(engine.process->output().find("cannot read a-pipe.wav: not a regular file"), std::string::npos);
    EXPECT_EQ(engine.quitAndWait(), 0);
}

TEST(EngineHost, RefusedStartArgumentsEndOnlyThatConnection)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    // The reply still says started; the refusal shows as the closed connection, so a client must
    // watch for that.
    EXPECT_EQ(engine.client->command(startLine({ "--output_rate=fast" })), json({ { "status", "started" } }));
    EXPECT_TRUE(engine.client->closedByPeer(5s));
    auto second = ControlClient::connectTo(engine.port, 5s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->command(R"({"command": "progress"})"), json({ { "progress", 0.0 }, { "completed", false } }));
    // engine.client has been closed, so quitAndWait, which sends through it, cannot be used here.
    second->command(R"({"command": "quit"})");
    EXPECT_EQ(engine.process->waitForExit(10s), 0);
}

TEST(EngineHost, QuitOnOneConnectionEndsTheOthersWithoutWaitingForTheirData)
{
    Engine engine;
    ASSERT_TRUE(engine.client);
    auto other = ControlClient::connectTo(engine.port, 5s);
    ASSERT_TRUE(other);
    // A reply proves that the engine already serves this connection, so the quit meets it waiting
    // for its next line.
    EXPECT_EQ(other->command(R"({"command": "progress"})").at("completed"), false);
    engine.client->command(R"({"command": "quit"})");
    EXPECT_TRUE(other->closedByPeer(5s));
    EXPECT_EQ(engine.process->waitForExit(10s), 0);
    EXPECT_NE(engine.process->output().find("Debug: calling inference_main in C++."), std::string::npos);
}

TEST(EngineHost, ConnectionsFromAnotherUserAreClosedUnanswered)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    Engine engine;
    ASSERT_TRUE(engine.client);
    // The child changes its user without touching the test process. It leaves by _exit, which
    // skips exit handlers and does not flush output buffers copied from the parent; the exit code
    // tells the parent which step failed.
    const pid_t child = fork();
    if (child == 0)
    {
        // The group goes first: once the user id is changed, the right to change the group is
        // gone.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(engine.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(11);
        const char quit[] = "{\"command\": \"quit\"}\n";
        // sizeof quit - 1 leaves out the closing NUL. With MSG_NOSIGNAL, sending on a connection
        // the engine has already closed returns an error, where SIGPIPE would kill the child.
        send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
        pollfd pfd { fd, POLLIN, 0 };
        if (poll(&pfd, 1, 5000) <= 0)
            _exit(12);
        char data[64];
        // Closed (or reset, as it had unread data) without a reply.
        _exit(recv(fd, data, sizeof data, 0) <= 0 ? 0 : 13);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: set-up, 12: left open, 13: answered";
    // The child sent quit, so this also shows that its command was not obeyed.
    EXPECT_EQ(engine.client->command(R"({"command": "progress"})").at("completed"), false) << "the engine still serves";
    EXPECT_EQ(engine.quitAndWait(), 0);
}

struct HostCase
{
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    const char* moduleSource; // inference.py in the engine folder; null: none
    std::vector<std::string> arguments;
    // 2 means the module did not load, 3 that it has no callable entry, 4 that the entry raised
    // and 0 that it returned; 5, for a relative engine folder, has a test of its own.
    int status;
    const char* mentions;
};

class EngineHostExit : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(EngineHostExit, StatusAndMessage)
{
    const auto& c = GetParam();
    const auto folder = testing_sandbox::makeTempFolder("fakeengine");
    if (c.moduleSource != nullptr)
        std::ofstream(folder / "inference.py") << c.moduleSource;
    // A module in the working directory is never loaded.
    const auto cwd = testing_sandbox::makeTempFolder("cwd");
    // NoModule is the sharpest check: this file is then the only candidate, and loading it would
    // change both the status 2 and the message.
    std::ofstream(cwd / "inference.py") << "def inference_main(argc, argv):\n    print('LOADED FROM CWD')\n";
    EngineProcess host(folder, c.arguments, {}, cwd);
    EXPECT_EQ(host.waitForExit(20s), c.status) << host.output();
    EXPECT_NE(host.output().find(c.mentions), std::string::npos) << host.output();
    EXPECT_EQ(host.output().find("LOADED FROM CWD"), std::string::npos);
}

// The last case expects argc to be 3, the program's name plus two arguments, and each entry of
// sys.path to be absolute, as a relative one would depend on the working directory.
INSTANTIATE_TEST_SUITE_P(
    Host, EngineHostExit,
    ::testing::Values(
        HostCase { "NoModule", nullptr, { "1234" }, 2, "Failed to load 'inference' module" },
        HostCase { "NoEntry", "value = 1\n", { "1234" }, 3, "Cannot find function 'inference_main'" },
        HostCase { "EntryNotCallable", "inference_main = 3\n", { "1234" }, 3, "Cannot find function" },
        HostCase { "EntryRaises",
                   "def inference_main(argc, argv):\n    raise RuntimeError('engine broke')\n",
                   { "1" },
                   4,
                   "engine broke" },
        HostCase { "ArgumentsAndPathsReachTheEntry",
                   "import sys\ndef inference_main(argc, argv):\n"
                   "    print('ARGS', argc, argv[1:])\n"
                   "    print('RELATIVE PATH' if any(not p.startswith('/') for p in sys.path) else 'ABSOLUTE PATHS')\n",
                   { "4321", "-c" },
                   0,
                   "ARGS 3 ['4321', '-c']\nABSOLUTE PATHS" }),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EngineHost, RelativeEngineFolderIsRefused)
{
    EngineProcess host("relative/folder", { "1234" });
    EXPECT_EQ(host.waitForExit(10s), 5);
}

TEST(EngineHost, BadPortEndsTheEngineWithAnOptionError)
{
    // A port that is no number and a missing one end alike, with the same status as an entry that
    // raises.
    for (const std::vector<std::string>& args : { std::vector<std::string> { "port" }, std::vector<std::string> {} })
    {
        EngineProcess host(makeTestEngineFolder(), args);
        const auto status = host.waitForExit(20s);
        EXPECT_EQ(status, 4) << host.output();
        EXPECT_NE(host.output().find("usage:"), std::string::npos) << host.output();
    }
}
}

namespace
{
// The plug-in's own argument list against the shipped engine folder: the
// default model type and configuration, no weights yet.
// Runs one job on a 0.5 s stereo tone with the built engine folder's
// configuration `config` and no weights, and checks the seven stem files.
void runShippedConfiguration(const std::string& config, const std::vector<std::string>& extraArgs = {})
{
    // A skip or a failed assertion here leaves only this function, so a caller's loop goes on with
    // its next configuration.
    const fs::path folder = testing_sandbox::environment("PEXORA_ENGINE_DIR");
    if (!fs::exists(folder / "resources" / config))
        GTEST_SKIP() << "no configuration " << config << " in " << folder;
    const auto input = testing_sandbox::makeTempFolder("input");
    const auto stems = testing_sandbox::makeTempFolder("stems");
    writeTone(input / "input.flac", 2, 0.5, 44100, pexora::StemFormat::Flac);
    const int port = freePort();
    EngineProcess process(folder, { std::to_string(port) });
    auto client = ControlClient::connectTo(port);
    ASSERT_TRUE(client);
    std::vector<std::string> args { "--config_path=" + (folder / "resources" / config).string(),
                                    "--start_check_point=", "--input_folder=" + input.string(),
                                    "--store_dir=" + stems.string(), "--output_rate=44100" };
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    client->command(startLine(args));
    json reply;
    // The shipped networks are given up to 300 s. The loop ends on a null reply, an error or
    // completion, and the comparison after it lets only completion without an error pass.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        reply = client->command(R"({"command": "progress"})");
        if (reply.is_null() || reply.contains("error") || reply.at("completed") == true)
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(reply, json({ { "progress", 1.0 }, { "completed", true } })) << config << process.output();
    for (const char* stem : { "kick", "snare", "hh", "toms", "ride", "crash", "other" })
    {
        SF_INFO info {};
        SNDFILE* f = sf_open((stems / (std::string(stem) + ".wav")).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << config << ": " << stem;
        sf_close(f);
        // 0.5 s at 44100 Hz is 22050 frames: the stems keep the input's exact length.
        EXPECT_EQ(info.frames, 22050) << config << ": " << stem;
        EXPECT_EQ(info.channels, 2) << config << ": " << stem;
    }
    client->command(R"({"command": "ack_complete"})");
    client->command(R"({"command": "quit"})");
    EXPECT_EQ(process.waitForExit(20s), 0);
}

TEST(EngineHost, ThePlugInsStartRunsTheDefaultModel)
{
    runShippedConfiguration("pexora.yaml");
}

TEST(EngineHost, TheSpectrogramUNetExamplesSeparateAClip)
{
    // Each type's name is also the name of its configuration file.
    for (const char* type : { "tfc_tdf", "segmentation_mask", "segmentation_mask_variant", "uper_swin_mask" })
    {
        SCOPED_TRACE(type);
        runShippedConfiguration(std::string(type) + ".yaml", { std::string("--model_type=") + type });
    }
}

TEST(EngineHost, TheDemucsExampleSeparatesAClip)
{
    runShippedConfiguration("demucs.yaml", { "--model_type=demucs" });
}

TEST(EngineHost, TheScnetExamplesSeparateAClip)
{
    for (const char* type : { "scnet", "scnet_variant" })
    {
        SCOPED_TRACE(type);
        runShippedConfiguration(std::string(type) + ".yaml", { std::string("--model_type=") + type });
    }
}

TEST(EngineHost, TheBandSplitRnnV2ExampleSeparatesAClip)
{
    // This type needs the section model_v2, as the failed-job test shows, so its configuration
    // must contain it.
    runShippedConfiguration("band_split_rnn_v2.yaml", { "--model_type=band_split_rnn_v2" });
}
}
