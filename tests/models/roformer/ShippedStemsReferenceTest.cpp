// The shipped network's stems of a fixed clip, separated as the engine does it
// (chunked, with the configuration's overlap and batch size), stay within 1e-4
// of a reference written when these weights shipped (the earlier weights'
// reference, written by the plain implementation before any speed work, was
// met by the same code). Every 16th sample of every stem and channel is kept
// in the fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/EngineJobState.h"
#include "models/common/CheckpointLoader.h"
#include "service/ChunkedSeparation.h"
#include "service/JobState.h"
#include "service/ModelFactory.h"
#include "models/common/ModelTypes.h"

namespace fs = std::filesystem;

namespace
{
constexpr int64_t clipSamples = 141120; // 3.2 s: border-padded, five chunks, a partial last batch
constexpr int64_t keptEvery = 16;
constexpr float tolerance = 1e-4f;

// FNV-1a of the checkpoint file: the reference belongs to these weights.
constexpr uint64_t referenceWeightsDigest = 0xdd91e01e52128f88ULL;

uint64_t fileDigest(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    uint64_t hash = 0xcbf29ce484222325ULL;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ULL;
        if (!in)
            break;
    }
    return hash;
}

// A two-bar stereo drum pattern from fixed formulas and a fixed noise sequence.
torch::Tensor drumClip()
{
    auto clip = torch::zeros({ 2, clipSamples });
    auto out = clip.accessor<float, 2>();
    uint32_t state = 12345u;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    };
    const double rate = 44100.0, pi = 3.14159265358979323846;
    const int64_t eighth = 11025; // 120 bpm
    for (int64_t hit = 0; hit * eighth < clipSamples; ++hit)
    {
        const int64_t start = hit * eighth;
        for (int64_t i = 0; start + i < clipSamples && i < 2 * eighth; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            float left = 0.0f, right = 0.0f;
            if (hit % 4 == 0) // kick: falling pitch
            {
                const double phase = 2 * pi * (50.0 * t + 70.0 * (1.0 - std::exp(-t * 35.0)) / 35.0);
                const auto s = static_cast<float>(0.8 * std::sin(phase) * std::exp(-t * 8.0));
                left += s;
                right += s;
            }
            if (hit % 4 == 2) // snare: tone and noise, a little left
            {
                const auto s = static_cast<float>(0.4 * std::sin(2 * pi * 185.0 * t) * std::exp(-t * 25.0)
                                                  + 0.35 * noise() * std::exp(-t * 18.0));
                left += 0.6f * s;
                right += 0.4f * s;
            }
            if (i < eighth) // hi-hat on every eighth, a little right
            {
                const auto s = static_cast<float>(0.15 * noise() * std::exp(-t * 70.0));
                left += 0.4f * s;
                right += 0.6f * s;
            }
            out[0][start + i] += left;
            out[1][start + i] += right;
        }
    }
    return clip;
}

torch::Tensor separateClip(const fs::path& resources)
{
    std::ifstream file(resources / "pexora.yaml");
    std::stringstream text;
    text << file.rdbuf();
    auto [network, config] = pexora::get_model_from_config(
        pexora::model_types::bsRoformer, pexora::loadSeparationConfig(text.str(), pexora::model_types::bsRoformer));
    pexora::loadCheckpoint(*network, (resources / "pexora3.ckpt").string());
    network->eval();
    resetEngineJobState();
    const auto result = pexora::demix_track(config, *network, drumClip(), torch::kCPU, 0, 1);
    EXPECT_FALSE(result.stopped) << result.error;
    std::vector<torch::Tensor> stems;
    for (const auto& [name, samples] : result.stems)
        stems.push_back(samples.slice(-1, 0, clipSamples, keptEvery));
    return torch::stack(stems).contiguous();
}
}

TEST(ShippedStems, StayWithinATenThousandthOfTheReference)
{
    const fs::path resources = fs::path(PEXORA_SHIPPED_CONFIG).parent_path();
    const fs::path reference = fs::path(PEXORA_TEST_FIXTURES) / "shipped-stems-reference.f32";
    const auto digest = fileDigest(resources / "pexora3.ckpt");
    const char* write = std::getenv("VORAMI_WRITE_STEMS_REFERENCE");
    // Shipping weights without their reference must not pass unnoticed.
    if (!write && digest != referenceWeightsDigest)
        GTEST_FAIL() << "the shipped weights changed (digest " << std::hex << digest
                     << "): write a new reference with VORAMI_WRITE_STEMS_REFERENCE=1 and update the digest";

    const auto stems = separateClip(resources);
    ASSERT_EQ(stems.sizes(), (std::vector<int64_t> { 7, 2, clipSamples / keptEvery }));
    if (write)
    {
        std::ofstream out(reference, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stems.data_ptr<float>()),
                  static_cast<std::streamsize>(stems.numel() * sizeof(float)));
        std::cout << "wrote " << reference << " for weights digest 0x" << std::hex << digest << "\n";
        return;
    }

    auto expected = torch::empty_like(stems);
    std::ifstream in(reference, std::ios::binary);
    in.read(reinterpret_cast<char*>(expected.data_ptr<float>()),
            static_cast<std::streamsize>(expected.numel() * sizeof(float)));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(expected.numel() * sizeof(float))) << reference;
    ASSERT_GT(expected.abs().max().item<float>(), 0.01f) << "the reference holds silence";
    const auto error = (stems - expected).abs();
    EXPECT_LE(error.max().item<float>(), tolerance)
        << "at flat index " << error.argmax().item<int64_t>() << "; mean error " << error.mean().item<float>();
}
