/*
 * Turns a log with one JSON record per line into curves, reading it line by line in file order.
 * Training records feed the loss curve and validation records one curve per stem, both through
 * addPoint, which keeps the steps of a curve strictly increasing. Lines that cannot be used as
 * records are counted and skipped, so a torn last line does not stop the reading.
 */
#include "RunCurves.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace vorami_train
{
namespace
{
// About 2 million steps of records: far more than any run writes.
constexpr std::uintmax_t maxMetricsBytes = std::uintmax_t { 1 } << 30;
// A longer line is counted as unreadable without being parsed.
constexpr std::size_t maxLineBytes = 1 << 20;

std::string sdrStem(const std::string& key)
{
    // For example val/drums/sdr gives drums, while val//sdr is refused by the length test because
    // its stem would be empty.
    const std::string prefix = "val/", suffix = "/sdr";
    if (key.size() <= prefix.size() + suffix.size() || key.compare(0, prefix.size(), prefix) != 0
        || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const auto stem = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
    // val/<source>/<stem>/sdr and the like are not the split's own scores.
    return stem.find('/') == std::string::npos ? stem : std::string();
}

// A resumed run logs again from its last save: the later records of a step
// replace what the stopped process had logged from there on.
void addPoint(Curve& curve, int64_t step, double value)
{
    // With points at 10, 20 and 30, a new record for step 20 removes 30 and 20 before it is added.
    while (!curve.points.empty() && curve.points.back().first >= step)
        curve.points.pop_back();
    curve.points.emplace_back(step, value);
}
}

RunCurves readRunCurves(const std::filesystem::path& metricsFile)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(metricsFile, error);
    if (error)
        throw std::runtime_error("no metrics at " + metricsFile.string());
    if (bytes > maxMetricsBytes)
        throw std::runtime_error(metricsFile.string() + " is larger than 1 GiB: not a run's metrics");
    std::ifstream in(metricsFile);
    if (!in)
        throw std::runtime_error("cannot read " + metricsFile.string());

    RunCurves curves;
    curves.loss.name = "train/loss";
    // Collected apart from the stems so that it can be appended last, wherever the log first names
    // it.
    Curve mean { "mean", {} };
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty())
            continue;
        nlohmann::json record;
        // The order of the tests matters: the length is checked before parsing, and the keys only
        // once the record is known to be an object. Parsing without exceptions marks a bad line as
        // discarded.
        if (line.size() > maxLineBytes || (record = nlohmann::json::parse(line, nullptr, false)).is_discarded()
            || !record.is_object() || !record.contains("stage") || !record.contains("step")
            || !record["step"].is_number_integer())
        {
            ++curves.unreadable;
            continue;
        }
        const auto step = record["step"].get<int64_t>();
        const auto stage = record["stage"];
        if (stage == "train" && record.contains("train/loss") && record["train/loss"].is_number())
            addPoint(curves.loss, step, record["train/loss"].get<double>());
        if (stage != "val")
            continue;
        for (const auto& [key, value] : record.items())
        {
            const auto stem = sdrStem(key);
            if (stem.empty() || !value.is_number() || !std::isfinite(value.get<double>()))
                continue;
            // Looked up again for each key, because adding a curve may move the others in the
            // vector and leave older pointers dangling.
            Curve* curve = &mean;
            if (stem != "mean")
            {
                curve = nullptr;
                for (auto& known : curves.validation)
                    if (known.name == stem)
                        curve = &known;
                if (curve == nullptr)
                    curve = &curves.validation.emplace_back(Curve { stem, {} });
            }
            addPoint(*curve, step, value.get<double>());
        }
    }
    if (!mean.points.empty())
        curves.validation.push_back(std::move(mean));
    return curves;
}
}
