/*
 * Feeds hand-made state blobs and stem files to the AudioUnit and checks what it plays and saves
 * back. stateBlob and blobText wrap and unwrap the state text, while writeStem and stemValue give
 * stems whose samples can be computed again for the comparison. The fixture keeps one open
 * instance: restore puts a blob in, play renders a rolling transport, and saved takes the state
 * out. The tests write their stem files before the restore that names them.
 */
#include <gtest/gtest.h>

#include "common/TestSandbox.h"
#include "common/AUHost.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// The plug-in's state as an AudioUnit host keeps it: the unit writes its
// state blob into the host's dictionary under "jucePluginState" and reads
// it back from there, here with blobs written by this host itself.

namespace fs = std::filesystem;

namespace
{
using au_host::code;
using au_host::Dictionary;

// Writes the lowest byte first whatever the machine's own order, as WAV needs: 44100 (0xAC44)
// becomes 44 AC 00 00.
void put32(std::vector<char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((char) ((v >> (8 * i)) & 0xff));
}

void put16(std::vector<char>& out, uint16_t v)
{
    out.push_back((char) (v & 0xff));
    out.push_back((char) (v >> 8));
}

// The framework's state wrapper: magic, text length, text, zero byte.
std::vector<char> stateBlob(const std::string& xml)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + xml;
    std::vector<char> blob;
    put32(blob, 0x21324356);
    put32(blob, (uint32_t) text.size());
    blob.insert(blob.end(), text.begin(), text.end());
    blob.push_back(0);
    return blob;
}

std::string blobText(const std::vector<char>& blob)
{
    // Drops 4 bytes of magic, 4 of length and the final zero byte, 9 in all. The size check keeps
    // the unsigned subtraction from wrapping on a short or empty blob.
    return blob.size() > 9 ? std::string(blob.data() + 8, blob.size() - 9) : std::string();
}

// Stereo 16-bit WAV whose left sample k is value(k) / 32768 and right is its negative.
int16_t stemValue(int stem, int k)
{
    // Stays within -2000 to 1999, so its negative fits 16 bits too. The stem offset tells files
    // apart from the first sample: at k = 0 stem 0 gives -2000 and stem 3 gives 1000.
    return (int16_t) ((k * 7 + stem * 1000) % 4000 - 2000);
}

void writeStem(const fs::path& file, int stem, int length)
{
    std::vector<char> data;
    data.insert(data.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size counts the bytes after this field: 36 of header plus 4 per stereo frame, so
    // 6000 frames give 24036.
    put32(data, (uint32_t) (36 + length * 4));
    data.insert(data.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32(data, 16);
    put16(data, 1);
    put16(data, 2);
    put32(data, 44100);
    put32(data, 44100 * 4);
    put16(data, 4);
    put16(data, 16);
    data.insert(data.end(), { 'd', 'a', 't', 'a' });
    put32(data, (uint32_t) (length * 4));
    for (int k = 0; k < length; ++k)
    {
        put16(data, (uint16_t) stemValue(stem, k));
        put16(data, (uint16_t) (int16_t) -stemValue(stem, k));
    }
    std::ofstream(file, std::ios::binary).write(data.data(), (std::streamsize) data.size());
}

fs::path pexoraRoot()
{
    // XDG_DATA_HOME must be set before this runs: a path cannot be built from a null pointer.
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Pexora";
}

class HostStateThroughAU : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = dlopen(VORAMI_AU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto factory = reinterpret_cast<const VoramiAUPlugInInterface* (*) (const VoramiAUComponentDescription*)>(
            dlsym(library, "VoramiAUFactory"));
        ASSERT_NE(factory, nullptr);
        const VoramiAUComponentDescription description { code("aufx"), code("Vrmi"), code("Pxra") };
        au = factory(&description);
        ASSERT_NE(au, nullptr);
        unit = au->Open();
        ASSERT_EQ(au->Initialize(unit, 44100.0, 512), 0);
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and then there may be no instance to close.
        if (unit != nullptr)
            au->Close(unit);
    }

    std::vector<char> saved()
    {
        Dictionary dictionary;
        const auto view = dictionary.view();
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(au->SaveState(unit, &view), 0);
        return dictionary.values["jucePluginState"];
    }

    void restore(const std::vector<char>& blob)
    {
        Dictionary dictionary;
        dictionary.values["jucePluginState"] = blob;
        const auto view = dictionary.view();
        // A failure here leaves only this helper; the calling test goes on.
        ASSERT_EQ(au->RestoreState(unit, &view), 0);
    }

    // Renders playing blocks from timeline block position 0; returns the 16 output channels.
    std::vector<std::vector<float>> play(int blocks)
    {
        std::vector<std::vector<float>> all(16);
        std::vector<std::vector<float>> out(16, std::vector<float>(512));
        std::vector<float*> outputs;
        for (auto& o : out)
            outputs.push_back(o.data());
        std::vector<float> silence(512, 0.0f);
        const float* inputs[] = { silence.data(), silence.data() };
        const int64_t latency = au->GetLatencySamples(unit);
        for (int b = 0; b < blocks; ++b)
        {
            // Host time starts one latency ahead, which puts the first block at position 0 (host
            // time less latency).
            EXPECT_EQ(au->Render(unit, latency + 512 * b, 1, inputs, 2, outputs.data(), 16, 512), 0);
            for (size_t c = 0; c < 16; ++c)
                all[c].insert(all[c].end(), out[c].begin(), out[c].end());
        }
        return all;
    }

    void* library = nullptr;
    const VoramiAUPlugInInterface* au = nullptr;
    VoramiAUInstance* unit = nullptr;
};
}

TEST_F(HostStateThroughAU, AnOldBlobRestoresItsStemsAtTheirIndexesAndSavesTheDefaults)
{
    const auto project = pexoraRoot() / "Audio" / "auproject";
    fs::create_directories(project / "input");
    fs::create_directories(project / "stems");
    writeStem(project / "stems" / "kick.wav", 0, 6000);
    writeStem(project / "stems" / "toms.wav", 3, 6000);
    const auto stems = (project / "stems").string();

    // Written before the state had a version, an editor height or parameters.
    restore(stateBlob(
        "<PexoraAudioProcessorState Mode=\"Drum Track\" EditorWidth=\"1000\" UniqueAudioFolderName=\"auproject\" "
        "StemsLocation=\""
        + stems
        + "\"><Stems><Stem Index=\"3\" Name=\"toms\"/>"
          "<Stem Index=\"0\" Name=\"kick\"/></Stems></PexoraAudioProcessorState>"));

    // Stem buses: kick on channels 2-3, snare (none) on 4-5, toms on 8-9, each
    // behind the chain latency of 3969 samples.
    const auto out = play(10);
    for (int k = 0; k < 5120; ++k)
    {
        // The first 3969 of the 5120 samples are silent; k = 3969 then plays stem sample 0, which
        // is -2000 / 32768 for the kick.
        const float kick = k < 3969 ? 0.0f : (float) stemValue(0, k - 3969) / 32768.0f;
        const float toms = k < 3969 ? 0.0f : (float) stemValue(3, k - 3969) / 32768.0f;
        ASSERT_FLOAT_EQ(out[2][(size_t) k], kick) << k;
        ASSERT_FLOAT_EQ(out[3][(size_t) k], -kick) << k;
        ASSERT_FLOAT_EQ(out[8][(size_t) k], toms) << k;
        ASSERT_EQ(out[4][(size_t) k], 0.0f) << k;
    }

    const auto text = blobText(saved());
    // Of these attributes the blob set only Mode, EditorWidth, UniqueAudioFolderName and
    // StemsLocation; the unit fills in the rest. The literal also pins their order.
    EXPECT_NE(text.find("StateVersion=\"2\" Mode=\"Drum Track\" LastProcessedMode=\"Full Mix\" AudioProcessed=\"0\" "
                        "RecordingStartSample=\"0\" UniqueAudioFolderName=\"auproject\" EditorWidth=\"1000\" "
                        "EditorHeight=\"630\" StemsLocation=\""
                        + stems + "\""),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("<Stem Index=\"3\" FilePath=\"" + stems + "/toms.wav\" Name=\"toms\" KestrovaPresetFile=\"\"/>"),
        std::string::npos)
        << text;
    // Index 1 was not in the blob, yet it is saved as an entry with empty fields.
    EXPECT_NE(text.find("<Stem Index=\"1\" FilePath=\"\" Name=\"\" KestrovaPresetFile=\"\"/>"), std::string::npos)
        << text;
}

TEST_F(HostStateThroughAU, AStateRoundTripsThroughTheDictionary)
{
    const auto project = pexoraRoot() / "Audio" / "roundtrip";
    fs::create_directories(project / "input");
    fs::create_directories(project / "stems");
    writeStem(project / "stems" / "snare.wav", 1, 3000);
    restore(stateBlob("<PexoraAudioProcessorState RecordingStartSample=\"-3969\" AudioProcessed=\"1\" "
                      "StemsLocation=\""
                      + (project / "stems").string()
                      + "\"><Stems><Stem Index=\"1\" Name=\"snare\"/></Stems>"
                        "</PexoraAudioProcessorState>"));
    au->SetParameter(unit, 0, 0.25f);
    const auto first = saved();
    // Rules out two empty texts, which would compare equal at the end.
    ASSERT_GT(first.size(), 9u);

    au->Close(unit);
    // Stored back in `unit` so that the helpers and TearDown use the new instance. Its rate and
    // block size differ, and the saved text must not depend on them.
    unit = au->Open();
    ASSERT_EQ(au->Initialize(unit, 48000.0, 256), 0);
    restore(first);
    EXPECT_NEAR(au->GetParameter(unit, 0), 0.25f, 1e-4);
    EXPECT_EQ(blobText(saved()), blobText(first));
}

TEST_F(HostStateThroughAU, AProjectFileCannotPointThePlugInAtAForeignFolder)
{
    const auto outside = testing_sandbox::makeTempFolder("foreign");
    fs::create_directories(outside / "input");
    fs::create_directories(outside / "stems");
    writeStem(outside / "stems" / "kick.wav", 0, 1000);
    std::ofstream(outside / "stems" / "notes.txt") << "mine";

    restore(stateBlob("<PexoraAudioProcessorState StemsLocation=\"" + (outside / "stems").string()
                      + "\"><Stems><Stem Index=\"0\" Name=\"kick\"/></Stems></PexoraAudioProcessorState>"));
    const auto text = blobText(saved());
    // The closing slash keeps a sibling folder whose name merely starts with Audio from matching.
    const auto audio = (pexoraRoot() / "Audio").string() + "/";
    EXPECT_NE(text.find("StemsLocation=\"" + audio), std::string::npos) << text;
    EXPECT_EQ(text.find(outside.string()), std::string::npos) << text;
    // Nothing played from there, nothing changed there.
    const auto out = play(10);
    // 10 blocks are 5120 samples, past the latency of 3969, so a kick loaded from the foreign
    // folder would show here.
    for (float v : out[2])
        ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(fs::exists(outside / "stems" / "notes.txt"));
}
