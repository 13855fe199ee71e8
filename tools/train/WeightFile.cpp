/*
 * Hands a model's weights straight to pexora functions for saving and loading; loading passes the
 * path as a string.
 */
#include "train/WeightFile.h"

#include "models/common/CheckpointLoader.h"
#include "training/trainer/WeightFile.h"

namespace drumtraining
{
void writeWeights(torch::nn::Module& model, const std::filesystem::path& file)
{
    pexora::writeWeightFile(model, file);
}

void readWeights(torch::nn::Module& model, const std::filesystem::path& file)
{
    pexora::loadCheckpoint(model, file.string());
}
}
