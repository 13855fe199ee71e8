// Renders the drum-stem corpus: randomized grooves from Hydrogen drum kits,
// the drum programs of soundfonts, folders of one-shot samples and kits
// synthesised from random parameters (training only), one folder
// per groove with the mixture, seven stems at 44.1 kHz and the name of the kit
// that leads it.
#include "corpus/CorpusPlan.h"
#include "corpus/CorpusSources.h"
#include "corpus/DrumKit.h"
#include "corpus/HeldOutSounds.h"
#include "corpus/KitLibrary.h"
#include "corpus/SoundFontKit.h"
#include "corpus/StemNames.h"
#include "corpus/SynthKit.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;
using namespace drumcorpus;

namespace
{
// One line per kit: how many instruments it brings to each stem.
void describe(const LoadedKit& kit)
{
    std::cout << kit.name << ":";
    for (int stem = 0; stem < stemCount; ++stem)
        std::cout << " " << stemNames()[(std::size_t) stem] << "=" << kit.stems[(std::size_t) stem].size();
    std::cout << "\n";
}

// Runs job(0) .. job(count - 1) on the given number of threads. A job that
// throws has its error printed and no further job starts; returns whether
// every job ran.
bool runOnThreads(std::size_t count, int threads, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    // The failure flag is read only between jobs, so after an error the jobs already running on
    // other threads still finish, and each of those may print an error of its own.
    auto work = [&] {
        while (!failed)
        {
            // The atomic increment hands every index to exactly one thread. The counter runs past
            // count as the threads stop, which is why the bound is tested on the value taken.
            const auto j = next++;
            if (j >= count)
                return;
            // Caught inside the thread, because an exception leaving a thread's function would
            // terminate the whole process.
            try
            {
                job(j);
            }
            catch (const std::exception& e)
            {
                std::cerr << "error: " << e.what() << "\n";
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work);
    // The workers use next, failed and job by reference, so they must all have ended before this
    // function returns.
    for (auto& w : workers)
        w.join();
    return !failed;
}

std::string grooveFolderName(int index)
{
    // Zero-padded so that names sort in index order: 42 becomes 00042. Indices above 99999 simply
    // get longer, and 16 bytes hold any 32-bit int.
    char name[16];
    std::snprintf(name, sizeof name, "%05d", index);
    return name;
}
}

int main(int argc, char** argv)
{
    CLI::App app { "Renders the drum-stem corpus from Hydrogen drum kits, soundfont drum programs and sample folders" };
    // The source options take their initial text from SourceOptions, so the defaults have one
    // home; lists are joined here and split again after parsing.
    const SourceOptions defaults;
    std::string kitsFolder = defaults.kitsFolder.string();
    std::string outFolder;
    std::uint64_t seed = 1;
    int trainingCount = 400;
    int validationCount = 40;
    int firstIndex = 0;
    double seconds = 8.0;
    std::string soundFonts = joinList(defaults.soundFonts);
    std::string sampleKits = joinList(defaults.sampleKits);
    std::string heldOut = joinList(defaults.heldOut);
    int synthKits = 0;
    int evaluationCount = 0;
    std::string evaluationSoundFonts = "/usr/share/sounds/sf2/FluidR3_GM.sf2,/usr/share/sounds/sf2/FluidR3_GS.sf2,"
                                       "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
    std::string format = "flac";
    int threads = 2;
    app.add_option("--kits", kitsFolder, "Folder holding one folder per Hydrogen kit")->check(CLI::ExistingDirectory);
    app.add_option("--out", outFolder, "Corpus folder (gets training/ and validation/)")->required();
    app.add_option("--seed", seed, "Seed of the whole corpus");
    app.add_option("--training", trainingCount, "Number of training grooves")->check(CLI::NonNegativeNumber);
    app.add_option("--validation", validationCount, "Number of validation grooves")->check(CLI::NonNegativeNumber);
    app.add_option("--first", firstIndex, "Index of the first groove (to extend a corpus)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--seconds", seconds, "Length of every groove")->check(CLI::Range(1.0, 600.0));
    app.add_option("--soundfonts", soundFonts, "Comma-separated soundfonts whose drum programs are kits too");
    app.add_option("--sample-kits", sampleKits,
                   "Comma-separated folders of one-shot samples that are kits too (missing ones are skipped)");
    app.add_option("--synth-kits", synthKits,
                   "Number of kits synthesised from the seed (synth/000 ...), for training only")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--held-out", heldOut,
                   "Comma-separated kits kept for validation (a soundfont's file stem names all its programs; "
                   "synthesised kits cannot be held out)");
    app.add_option("--evaluation", evaluationCount,
                   "Number of evaluation grooves (evaluation/), rendered from the evaluation soundfonts only")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--evaluation-soundfonts", evaluationSoundFonts,
                   "Comma-separated soundfonts kept for independent evaluation (fluid-soundfont-gm/-gs, "
                   "musescore-general-soundfont*); missing ones are skipped");
    app.add_option("--format", format, "flac (24-bit) or wav (32-bit float)")->check(CLI::IsMember({ "flac", "wav" }));
    app.add_option("--threads", threads, "Rendering threads")->check(CLI::Range(1, 16));
    // Returns from main by itself after a help request or a bad option, so the code below sees
    // only values that passed their checks.
    CLI11_PARSE(app, argc, argv);

    try
    {
        // Synthesised kits only widen training: validation stays on real kits.
        for (const auto& name : splitList(heldOut))
            if (kitSource(name) == "synth")
                throw std::runtime_error("synthesised kits cannot be held out: " + name);
        SourceOptions sources;
        sources.kitsFolder = kitsFolder;
        sources.soundFonts = splitList(soundFonts);
        sources.sampleKits = splitList(sampleKits);
        // describe is handed over as a callback to report the kits. Synthesised and evaluation
        // kits do not come through this call and are described separately below.
        auto kits = loadSourceKits(sources, describe);
        {
            // Sized up front so that each job writes only its own slot: no lock is needed, and the
            // kits keep their index order whichever thread finishes first. That order matters,
            // since training kits are later picked from a list built in it.
            std::vector<LoadedKit> synthesised((std::size_t) synthKits);
            // runOnThreads has already printed the error, so only the exit code is left to set.
            if (!runOnThreads(synthesised.size(), threads,
                              [&](std::size_t i) { synthesised[i] = synthKit(seed, (int) i); }))
                return 1;
            for (auto& kit : synthesised)
            {
                // Described after the threads have joined, so the lines cannot mix.
                describe(kit);
                kits.push_back(std::move(kit));
            }
        }
        dropHeldOutSounds(kits, splitList(heldOut), [](const std::string& line) { std::cout << line << "\n"; });
        // The plan points into kits instead of copying them. From here on the vector must not
        // grow, be reordered or go away before rendering ends.
        auto plan = planCorpus(kits, splitList(heldOut));
        std::vector<LoadedKit> evaluationKits;
        if (evaluationCount > 0)
        {
            for (const auto& file : splitList(evaluationSoundFonts))
            {
                // Tested before the file's existence, so a soundfont that is not reserved stops
                // the run even when it is missing, whereas a missing reserved one is only skipped.
                if (!isReservedSoundFont(file))
                    throw std::runtime_error(file + " is not kept for independent evaluation: it may be trained on");
                if (!fs::exists(file))
                    continue;
                for (auto& kit : loadSoundFontKits(file))
                {
                    describe(kit);
                    evaluationKits.push_back(std::move(kit));
                }
            }
            // A second pass, because adding to evaluationKits can move its elements: pointers
            // taken while loading could dangle. They are taken only once the vector has its final
            // size.
            for (const auto& kit : evaluationKits)
                if (kit.isDrumKit())
                    plan.evaluationKits.push_back(&kit);
            if (plan.evaluationKits.empty())
                throw std::runtime_error("no evaluation soundfont with a drum program found");
        }

        fs::create_directories(outFolder);
        {
            // The enclosing block closes the manifest before rendering starts, so the plan is
            // already written out if a groove fails later.
            std::ofstream manifest(fs::path(outFolder) / "kits.txt");
            manifest << "seed " << seed << "\nseconds " << seconds << "\n";
            for (const auto* kit : plan.trainingKits)
                manifest << "training " << kit->name << "\n";
            // Training kits appear here a second time, since planCorpus lists every kit that is
            // not held out as a lender.
            for (const auto* kit : plan.lenders)
                manifest << "lender " << kit->name << "\n";
            for (const auto* kit : plan.validationKits)
                manifest << "validation " << kit->name << "\n";
            for (const auto* kit : plan.evaluationKits)
                manifest << "evaluation " << kit->name << "\n";
            // Covers all loaded kits, including those that are not drum kits and so have no
            // training, validation or evaluation line.
            for (const auto* list : { &kits, &evaluationKits })
                for (const auto& kit : *list)
                    for (const auto& instruments : kit.stems)
                        for (const auto& instrument : instruments)
                            manifest << "map " << kit.name << " | " << instrument.name << " -> "
                                     << stemNames()[(std::size_t) instrument.stem] << "\n";
        }

        struct Job
        {
            CorpusSplit split;
            int index;
        };
        std::vector<Job> jobs;
        // Validation jobs are queued first. With the default counts, jobs 0 to 39 are validation
        // and 40 to 439 training. All splits start at the same first index: --first 400 --training
        // 100 renders training folders 00400 to 00499, and validation also begins at 00400.
        for (int i = firstIndex; i < firstIndex + validationCount; ++i)
            jobs.push_back({ CorpusSplit::validation, i });
        for (int i = firstIndex; i < firstIndex + trainingCount; ++i)
            jobs.push_back({ CorpusSplit::training, i });
        for (int i = firstIndex; i < firstIndex + evaluationCount; ++i)
            jobs.push_back({ CorpusSplit::evaluation, i });

        const auto fileFormat = format == "flac" ? AudioFileFormat::flac24 : AudioFileFormat::wavFloat;
        std::atomic<std::size_t> done { 0 };
        // Threads share the plan read-only, and a groove's random stream follows from seed, split
        // and index alone, so neither the thread count nor the finishing order feeds into it.
        const bool rendered = runOnThreads(jobs.size(), threads, [&](std::size_t j) {
            const auto& job = jobs[j];
            const auto groove = composeCorpusGroove(plan, job.split, seed, job.index, seconds);
            const char* splitFolder = job.split == CorpusSplit::training     ? "training"
                                      : job.split == CorpusSplit::validation ? "validation"
                                                                             : "evaluation";
            const auto folder = fs::path(outFolder) / splitFolder / grooveFolderName(job.index);
            writeGroove(folder, renderGroove(groove), fileFormat);
            // Written after the audio, so a groove whose rendering throws leaves no kit.txt from
            // this run.
            std::ofstream(folder / "kit.txt") << groove.kitName << "\n";
            // Counted as they finish: the threads take the jobs out of order.
            const auto count = ++done;
            // Each thread tests the value its own increment returned, so a given count is reported
            // once: 440 jobs print at 50, 100 and so on to 400, then at 440.
            if (count % 50 == 0 || count == jobs.size())
                std::cout << "rendered " << count << " of " << jobs.size() << "\n" << std::flush;
        });
        return rendered ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
