// Writes the state restore fuzzer's starting corpus: states saved by a
// processor with stems and each kind of replacement file loaded, naming files
// in the fuzz home (the fuzzer runs with the same VORAMI_FUZZ_HOME).
#include "FuzzHome.h"
#include "common/SamplerFixtures.h"
#include "RecStateHelpers.h"
#include "processor/PexoraAudioProcessor.h"

using namespace sampler_fixtures;

namespace
{
// Replaces a seed of the same name, so a second run into the same folder renews its files instead
// of adding to them.
void save(const juce::File& corpus, const juce::String& name, const juce::MemoryBlock& blob)
{
    corpus.getChildFile(name).replaceWithData(blob.getData(), blob.getSize());
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // Comes before JUCE and the processors start, so that whatever they look up through HOME or
    // the XDG folders already lies in the fuzz home.
    const auto home = enterFuzzHome();
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is taken from the working directory; an absolute one is used as it is.
    const juce::File corpus(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    corpus.createDirectory();

    const auto samples = juce::File(home).getChildFile("samples");
    samples.createDirectory();
    const auto sound = decaying_noise(400, 0.8f, 0.99f, 3);
    PresetSpec preset;
    preset.minor = 5;
    preset.group_levels = { 0.5f, 1.0f };
    SampleSpec a;
    a.values = sound;
    // Same sound as the first sample, but with its own rate and in the second group, so the preset
    // covers more than one of each.
    SampleSpec b = a;
    b.rate = 48000;
    b.group = 2;
    preset.samples = { a, b };
    WavSpec wav;
    wav.values = sound;
    wav.rate = 22050;
    AiffSpec aiff;
    aiff.values = sound;
    aiff.channels = 2;
    const std::string folder = samples.getFullPathName().toStdString();
    const juce::String files[] = { write_file(folder, "kit.vek", make_vek(preset)),
                                   write_file(folder, "kick.wav", make_wav(wav)),
                                   write_file(folder, "snare.aiff", make_aiff(aiff)) };

    const juce::StringArray names { "kick", "snare", "hh", "toms", "ride", "crash", "other" };
    // Each round loads two neighbouring files: the preset and the WAV, the WAV and the AIFF, then
    // the AIFF and the preset. Round 1 alone uses the drum track mode, and round 2 writes its
    // stems at 44.1 kHz for a 48 kHz processor.
    for (int variant = 0; variant < 3; ++variant)
    {
        PexoraAudioProcessor processor;
        processor.setRateAndBufferSizeDetails(48000.0, 256);
        processor.prepareToPlay(48000.0, 256);
        processor.separationMode = variant == 1 ? "Drum Track" : "Full Mix";
        processor.create_audio_folder();
        // The files must exist before loadStems is given their folder. Their lengths run from 2000
        // to 2600 samples, so no two stems are equally long.
        for (int i = 0; i < names.size(); ++i)
            recstate_test::writeAudioFile(
                processor.stemsFolder.getChildFile(names[i] + ".wav"),
                recstate_test::makeBuffer(2, 2000 + 100 * i,
                                          [](int c, int k) { return 0.3f * std::sin(0.01f * (float) (k * (c + 1))); }),
                variant == 2 ? 44100.0 : 48000.0, 16);
        processor.loadStems(processor.stemsFolder, names);
        processor.stemsLoaded.store(true);
        processor.stemProcessors[0]->loadKestrovaFile(juce::File(files[variant]));
        processor.stemProcessors[1]->loadKestrovaFile(juce::File(files[(variant + 1) % 3]));
        juce::MemoryBlock blob;
        processor.getStateInformation(blob);
        save(corpus, "state" + juce::String(variant), blob);
    }
    // The last seed comes from a processor that was never prepared and has no stems or replacement
    // files loaded, which gives the fuzzer a plain state to start from as well.
    PexoraAudioProcessor fresh;
    juce::MemoryBlock blob;
    fresh.getStateInformation(blob);
    save(corpus, "fresh", blob);
    return 0;
}
