#include "corpus/KitLibrary.h"

#include "corpus/Biquad.h"
#include "corpus/StemMapping.h"

#include <algorithm>
#include <iostream>

namespace drumcorpus
{
double maxSampleSeconds(int stem)
{
    return stem == crash || stem == ride ? 4.0 : 2.5;
}

namespace
{
void cutWithFade(StereoAudio& audio, std::size_t maxFrames)
{
    if (audio.frames() <= maxFrames)
        return;
    audio.left.resize(maxFrames);
    audio.right.resize(maxFrames);
    const std::size_t fade = std::min<std::size_t>(maxFrames, corpusSampleRate / 20);
    for (std::size_t i = 0; i < fade; ++i)
    {
        const float g = (float) i / (float) fade;
        audio.left[maxFrames - 1 - i] *= g;
        audio.right[maxFrames - 1 - i] *= g;
    }
}
}

double highShare(const StereoAudio& audio)
{
    Biquad left(Biquad::highPass, 1000.0, 0.7071), right(Biquad::highPass, 1000.0, 0.7071);
    double high = 0.0, total = 0.0;
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        const double l = left(audio.left[i]), r = right(audio.right[i]);
        high += l * l + r * r;
        total += (double) audio.left[i] * audio.left[i] + (double) audio.right[i] * audio.right[i];
    }
    return total > 0.0 ? high / total : 0.0;
}

// Names don't always say what a sample is: a GS orchestra set plays timpani
// on the hi-hat, ride and crash keys, and a Hydrogen kit may call a sub-bass
// boom "cymbal". Above 1 kHz a cymbal keeps a sixth of its energy or more
// (the darkest here: the big ride and crash of the recorded avldrums kits),
// a timpano or a boom less than a tenth, so a cymbal-stem instrument with
// less than an eighth there is something else and is left out.
bool soundsLikeItsStem(const LoadedInstrument& instrument)
{
    if (instrument.layers.empty())
        return false;
    if (instrument.stem != hh && instrument.stem != ride && instrument.stem != crash)
        return true;
    // The layer of the hardest hits; of equals the last, as layers go up.
    const LoadedLayer* loudest = &instrument.layers.front();
    for (const auto& layer : instrument.layers)
        if (layer.maxVelocity >= loudest->maxVelocity)
            loudest = &layer;
    return highShare(loudest->audio) >= 0.125;
}

LoadedKit loadKit(const DrumKit& kit)
{
    LoadedKit loaded;
    // Kits are known by their folder name: unique, and what users type.
    loaded.name = kit.folder.filename().string();
    if (loaded.name.empty())
        loaded.name = kit.name;
    for (const auto& instrument : kit.instruments)
    {
        const auto stem = stemForInstrument(instrument.name);
        if (!stem || instrument.muted || instrument.layers.empty())
            continue;
        LoadedInstrument target;
        target.kitName = kit.name;
        target.name = instrument.name;
        target.stem = *stem;
        target.level = std::clamp(instrument.volume * instrument.gain, 0.05f, 2.0f);
        for (const auto& layer : instrument.layers)
        {
            try
            {
                LoadedLayer loadedLayer;
                loadedLayer.audio = readStereo(layer.file);
                cutWithFade(loadedLayer.audio, (std::size_t)(maxSampleSeconds(*stem) * corpusSampleRate));
                if (loadedLayer.audio.frames() == 0)
                    continue;
                loadedLayer.minVelocity = layer.minVelocity;
                loadedLayer.maxVelocity = layer.maxVelocity;
                loadedLayer.gain = layer.gain;
                target.layers.push_back(std::move(loadedLayer));
            }
            catch (const std::exception& e)
            {
                std::cerr << "skipping sample: " << e.what() << "\n";
            }
        }
        if (soundsLikeItsStem(target))
            loaded.stems[(std::size_t) *stem].push_back(std::move(target));
    }
    return loaded;
}
}
