// libFuzzer target over the replacement preset and sample readers. The first
// byte picks the reader and the engine rate; the rest is the file image.
#include <cstddef>
#include <cstdint>

#include "sampler/PresetStaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int rates[] = { 44100, 48000, 96000, 22050 };
    const int rate = rates[(data[0] >> 2) & 3];
    StagedPreset staged;
    switch (data[0] & 3)
    {
        case 0: stage_vek_preset(data + 1, size - 1, rate, staged); break;
        case 1: stage_wav_sample(data + 1, size - 1, rate, staged); break;
        default: stage_aiff_sample(data + 1, size - 1, rate, staged); break;
    }
    return 0;
}
