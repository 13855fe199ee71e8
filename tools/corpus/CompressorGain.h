#pragma once

#include "corpus/StereoAudio.h"

#include <vector>

namespace drumcorpus
{
// A feed-forward compressor: above the threshold the level rises only
// 1/ratio dB per dB; the reduction follows the level with the attack and
// release times.
struct CompressorSettings
{
    double thresholdDb = 0.0; // of the RMS level (10 ms), against full scale
    double ratio = 1.0;
    double attackSeconds = 0.005;
    double releaseSeconds = 0.1;
};

// The gain per frame that the compressor applies to `audio`, both channels
// linked (their mean power is its level).
std::vector<float> compressorGain(const StereoAudio& audio, const CompressorSettings& settings);

// Multiplies both channels, frame by frame.
void applyGain(StereoAudio& audio, const std::vector<float>& gain);
}
