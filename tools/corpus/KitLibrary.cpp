#include "corpus/KitLibrary.h"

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
        if (!target.layers.empty())
            loaded.stems[(std::size_t) *stem].push_back(std::move(target));
    }
    return loaded;
}
}
