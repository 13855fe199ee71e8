#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorami_train
{
// One logged value over the steps of a run.
struct Curve
{
    std::string name;
    std::vector<std::pair<int64_t, double>> points; // step, value
};

// What `vorami-train plot` draws from a run's metrics.jsonl: the training
// loss of every step and the per-stem validation SDRs (`val/<stem>/sdr`, the
// stems in the order first logged, `mean` last). Where a resumed run logged
// steps again, its later records hold.
struct RunCurves
{
    Curve loss;
    std::vector<Curve> validation;
    int64_t unreadable = 0; // lines that are no JSON record
};

// Reads a run's metrics.jsonl. Throws with a plain message when the file is
// missing or larger than a run of years would log.
RunCurves readRunCurves(const std::filesystem::path& metricsFile);
}
