#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sampler/CSnippet.h"
#include "sampler/KestrovaPresetTables.h"

// A preset read, converted and analysed away from the audio thread, ready to
// be swapped into an engine.
struct StagedPreset
{
    StagedPreset();
    ~StagedPreset();

    std::unique_ptr<KestrovaPresetTables> tables;
    std::unique_ptr<Cdrum_replace> analysis;
};

// Each reads a whole file image (bytes, size) and fills staged for an engine
// running at engineRate. Returns false for a file that is refused; staged is
// then incomplete and must be discarded. Never reads outside the image.
bool stage_vek_preset(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged);
bool stage_wav_sample(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged);
bool stage_aiff_sample(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged);
