#pragma once

#include "RunCurves.h"

#include <filesystem>
#include <string>

namespace vorami_train
{
// Draws a run's curves into a PNG file: above, the training loss of every
// step (light) and its moving average (dark); below, the validation SDR of
// every stem and their mean (thick), with a legend. Written under a temporary
// name and renamed.
void drawCurves(const RunCurves& curves, const std::string& title, const std::filesystem::path& pngFile);
}
