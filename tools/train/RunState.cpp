/*
 * Keeps a training run on disk so that a later session can go on from it. Saving writes the
 * weights, then the optimiser, then the small text file with the progress; restoring reads them
 * back into a model and an optimiser the caller has already built. A run counts as saved only when
 * all three files are there.
 */
#include "train/RunState.h"

#include "train/WeightFile.h"

#include <fstream>
#include <stdexcept>

namespace drumtraining
{
RunFolder::RunFolder(std::filesystem::path runFolder) : folder(std::move(runFolder))
{
    std::filesystem::create_directories(folder);
}

bool RunFolder::hasSavedState() const
{
    return std::filesystem::exists(folder / "state.txt") && std::filesystem::exists(weightsFile())
           && std::filesystem::exists(folder / "optimizer.pt");
}

RunProgress RunFolder::readProgress() const
{
    // Starts from the defaults, so a missing file or key leaves step 0, seed 1 and 0 seconds.
    RunProgress progress;
    std::ifstream in(folder / "state.txt");
    std::string key;
    while (in >> key)
    {
        if (key == "step")
            in >> progress.step;
        else if (key == "seed")
            in >> progress.seed;
        else if (key == "seconds")
            in >> progress.seconds;
        else
            in.ignore(1 << 20, '\n');
    }
    return progress;
}

RunProgress RunFolder::restore(torch::nn::Module& model, torch::optim::Optimizer& optimizer) const
{
    readWeights(model, weightsFile());
    torch::load(optimizer, (folder / "optimizer.pt").string());
    return readProgress();
}

void RunFolder::save(torch::nn::Module& model, torch::optim::Optimizer& optimizer, const RunProgress& progress) const
{
    // The state file goes last: it names a step only when the weights and
    // moments of that step are on disk.
    writeWeights(model, weightsFile());
    // The partial file sits in the same folder, so the rename stays on one file system and
    // replaces the previous file in a single move.
    const auto optimizerTemporary = folder / "optimizer.pt.partial";
    torch::save(optimizer, optimizerTemporary.string());
    std::filesystem::rename(optimizerTemporary, folder / "optimizer.pt");
    const auto stateTemporary = folder / "state.txt.partial";
    {
        std::ofstream out(stateTemporary, std::ios::trunc);
        out << "step " << progress.step << "\nseed " << progress.seed << "\nseconds " << progress.seconds << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + stateTemporary.string());
    }
    std::filesystem::rename(stateTemporary, folder / "state.txt");
}
}
