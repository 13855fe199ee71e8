// Scores a checkpoint of the default model on the corpus's validation split
// (held-out kits): SDR per stem over the whole split and per held-out source
// (a Hydrogen kit, or one soundfont's drum programs), the mixture itself as
// the baseline estimate of every stem, and the separation speed.
#include "train/CorpusReader.h"
#include "train/SeparationScore.h"
#include "train/ShippedModel.h"
#include "train/WeightFile.h"

#include "corpus/CorpusPlan.h"
#include "corpus/StemNames.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

namespace fs = std::filesystem;
using namespace drumtraining;

int main(int argc, char** argv)
{
    CLI::App app { "Scores a checkpoint on the held-out kits of the corpus" };
    std::string configFile = "engine/resources/pexora.yaml";
    std::string checkpoint;
    std::string corpusFolder;
    std::string split = "validation";
    int threads = 2;
    int limit = 0;
    app.add_option("--config", configFile, "Model configuration")->check(CLI::ExistingFile);
    // An empty value is allowed and skips the loading step below, so this option can't carry the
    // existing-file check the configuration has.
    app.add_option("--checkpoint", checkpoint, "Weights to score (empty: untrained)");
    app.add_option("--corpus", corpusFolder, "Corpus folder")->required()->check(CLI::ExistingDirectory);
    app.add_option("--split", split, "Split folder inside the corpus");
    app.add_option("--threads", threads, "Tensor threads (the speed is measured with these)")->check(CLI::Range(1, 16));
    app.add_option("--limit", limit, "Score only the first N grooves (0: all)");
    // Returns from main on a parse error or --help, before any model or corpus is opened.
    CLI11_PARSE(app, argc, argv);

    try
    {
        torch::set_num_threads(threads);
        auto shipped = buildShippedModel(configFile);
        auto& model = *shipped.network;
        if (!checkpoint.empty())
            readWeights(model, checkpoint);
        // Evaluation mode turns off training-only behaviour such as dropout, which would make the
        // scores random.
        model.eval();
        const CorpusReader corpus(fs::path(corpusFolder) / split);

        StemScores scores(drumcorpus::stemCount);
        StemScores baseline(drumcorpus::stemCount);
        // Sorted by source name, so the header and each row of the second table walk the sources
        // in the same order.
        std::map<std::string, StemScores> sourceScores;
        double audioSeconds = 0.0, computeSeconds = 0.0;
        // The limit can only shorten the run: 50 on a split of 20 grooves still scores 20, and
        // zero or less scores all of them.
        const std::size_t count = limit > 0 ? std::min<std::size_t>(corpus.size(), (std::size_t) limit) : corpus.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto mixture = corpus.readMixture(i);
            const auto references = corpus.readStems(i, 0, corpus.frames(i));
            // The clock covers the separation alone; reading the audio and scoring stay outside
            // it, so the printed speed is the network's and not the disk's.
            const auto start = std::chrono::steady_clock::now();
            const auto estimates = separateTrack(shipped, mixture);
            computeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The last dimension counts samples per channel, so 441000 of them add 10 s whatever
            // the channel count.
            audioSeconds += (double) mixture.size(-1) / 44100.0;
            scores.add(references, estimates);
            const auto kit = corpus.kitName(i);
            // A groove without a kit name still counts in the overall scores but gets no source
            // column. try_emplace builds the score object at a source's first groove and returns
            // the existing one afterwards, so grooves of one source pool their energies.
            if (!kit.empty())
                sourceScores.try_emplace(drumcorpus::kitSource(kit), drumcorpus::stemCount)
                    .first->second.add(references, estimates);
            // The mixture becomes 1 x channels x samples and is expanded to one view per stem
            // without copying, giving the score of doing no separation at all.
            baseline.add(references, mixture.unsqueeze(0).expand_as(references));
        }

        // These scores come from energies summed over all scored grooves, so long or loud grooves
        // weigh more than they would in an average of per-groove values.
        const auto sdr = scores.sdr();
        const auto base = baseline.sdr();
        std::printf("| stem | SDR (dB) | mixture baseline (dB) |\n|---|---|---|\n");
        for (int s = 0; s < drumcorpus::stemCount; ++s)
            std::printf("| %s | %.2f | %.2f |\n", drumcorpus::stemNames()[(std::size_t) s].c_str(),
                        sdr[(std::size_t) s], base[(std::size_t) s]);
        std::printf("| mean | %.2f | %.2f |\n", scores.meanSdr(), baseline.meanSdr());
        if (!sourceScores.empty())
        {
            std::printf("\n| stem |");
            for (const auto& [source, unused] : sourceScores)
                std::printf(" %s |", source.c_str());
            std::printf("\n|---|");
            for (std::size_t i = 0; i < sourceScores.size(); ++i)
                std::printf("---|");
            std::printf("\n");
            // Runs one pass past the last stem: that extra row holds the mean, and the index
            // checks inside keep it from reading beyond the stem names and scores.
            for (int s = 0; s <= drumcorpus::stemCount; ++s)
            {
                std::printf("| %s |",
                            s < drumcorpus::stemCount ? drumcorpus::stemNames()[(std::size_t) s].c_str() : "mean");
                for (const auto& [source, stemScores] : sourceScores)
                    std::printf(" %.2f |",
                                s < drumcorpus::stemCount ? stemScores.sdr()[(std::size_t) s] : stemScores.meanSdr());
                std::printf("\n");
            }
        }
        // The speed is audio time over compute time: 600 s separated in 60 s prints 10.0x.
        std::printf("\n%zu grooves, %.1f s of audio, separated in %.1f s on %d threads: %.1fx faster than real time\n",
                    count, audioSeconds, computeSeconds, threads, audioSeconds / computeSeconds);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
