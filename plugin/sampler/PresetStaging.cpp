#include "sampler/PresetStaging.h"

StagedPreset::StagedPreset()
    : tables(std::make_unique<KestrovaPresetTables>()), analysis(std::make_unique<Cdrum_replace>())
{
}

StagedPreset::~StagedPreset() = default;

bool stage_vek_preset(const uint8_t*, size_t, int, StagedPreset&) { return false; }
bool stage_wav_sample(const uint8_t*, size_t, int, StagedPreset&) { return false; }
bool stage_aiff_sample(const uint8_t*, size_t, int, StagedPreset&) { return false; }
