#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sampler/CSnippet.h"
#include "sampler/KestrovaPresetTables.h"

// What a load may cost. Staging runs on the host's thread (a project being
// opened), so the work of the worst file accepted is bounded: every sample at
// most 30 s long at the engine rate (the longest useful drum sample), and all
// samples of a preset together at most max_preset_frames frames read and as
// many converted. The conversion's work grows with the longer of the two.
constexpr int max_sample_seconds = 30;
constexpr int64_t max_preset_frames = int64_t(1) << 25; // about 12 minutes at 48 kHz

// The frames converting `frames` frames from fileRate to engineRate yields.
int64_t converted_length(int64_t frames, int64_t fileRate, int64_t engineRate);
// The longest sample accepted, in frames at engineRate.
int64_t max_sample_frames(int engineRate);

struct StagingBudget
{
    int64_t frames_read = 0;
    int64_t frames_converted = 0;

    // Counts one sample's frames; false when the preset would exceed the budget.
    bool take(int64_t read, int64_t converted) noexcept;
};

// A preset read, converted and analysed away from the audio thread, ready to
// be swapped into an engine.
struct StagedPreset
{
    StagedPreset();
    ~StagedPreset();

    std::unique_ptr<KestrovaPresetTables> tables;
    std::unique_ptr<Cdrum_replace> analysis;
    StagingBudget budget;
};

// Each reads a whole file image (bytes, size) and fills staged for an engine
// running at engineRate. Returns false for a file that is refused (also for a
// file or engine rate outside min_file_rate..max_file_rate, or a sample or
// preset over the limits above); staged is then incomplete and must be
// discarded. Never reads outside the image.
bool stage_vek_preset(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged);
bool stage_wav_sample(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged);
bool stage_aiff_sample(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged);
