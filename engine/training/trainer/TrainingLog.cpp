/*
 * Collects logged values and writes them as one JSON line per record, beside a plain text log. A
 * value can wait in the step list, the epoch sums or both; writing a record empties its list,
 * while the latest values stay for the whole session. Lines are flushed as they are written, so
 * the files can be followed during a run.
 */
#include "training/trainer/TrainingLog.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace pexora
{
TrainingLog::TrainingLog(const std::filesystem::path& runFolder)
{
    // Both files are opened for appending, so a resumed run adds to its earlier records.
    std::filesystem::create_directories(runFolder);
    metrics.open(runFolder / "metrics.jsonl", std::ios::app);
    text.open(runFolder / "train.log", std::ios::app);
    if (!metrics || !text)
        throw std::runtime_error("cannot open the logs in " + runFolder.string());
}

void TrainingLog::log(const std::string& key, double value, const LogOptions& options)
{
    latestValues[key] = value;
    if (options.on_step)
    {
        bool replaced = false;
        // A key logged twice before a record keeps its place and its last value.
        for (auto& [name, v] : stepValues)
            if (name == key)
            {
                v = value;
                replaced = true;
            }
        if (!replaced)
            stepValues.emplace_back(key, value);
    }
    if (options.on_epoch)
    {
        // Batches of 4 and 2 with values 1.0 and 4.0 add up to (12, 6), a mean of 2.0. Without a
        // batch size each value weighs 1.
        const double weight = static_cast<double>(options.batch_size.value_or(1));
        for (auto& [name, sums] : epochValues)
            if (name == key)
            {
                sums.first += weight * value;
                sums.second += weight;
                return;
            }
        epochValues.emplace_back(key, std::make_pair(weight * value, weight));
    }
}

void TrainingLog::writeStepRecord(const std::string& stage, int64_t step, int64_t epoch)
{
    if (stepValues.empty())
        return;
    writeRecord(stage, step, epoch, stepValues);
    stepValues.clear();
}

void TrainingLog::writeEpochRecord(const std::string& stage, int64_t step, int64_t epoch)
{
    // Step values still waiting go out first, under this stage, so they cannot slip into the next
    // stage's record.
    writeStepRecord(stage, step, epoch);
    if (epochValues.empty())
        return;
    std::vector<std::pair<std::string, double>> means;
    for (const auto& [name, sums] : epochValues)
    {
        means.emplace_back(name, sums.first / sums.second);
        latestValues[name] = means.back().second;
    }
    writeRecord(stage, step, epoch, means);
    epochValues.clear();
}

std::optional<double> TrainingLog::latest(const std::string& key) const
{
    const auto found = latestValues.find(key);
    if (found == latestValues.end())
        return std::nullopt;
    return found->second;
}

void TrainingLog::line(const std::string& textLine)
{
    text << textLine << "\n" << std::flush;
}

void TrainingLog::writeRecord(const std::string& stage, int64_t step, int64_t epoch,
                              const std::vector<std::pair<std::string, double>>& values)
{
    nlohmann::ordered_json record;
    record["stage"] = stage;
    record["step"] = step;
    record["epoch"] = epoch;
    // JSON has no NaN or infinity; null keeps the line readable and the key present.
    for (const auto& [name, value] : values)
        record[name] = std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
    metrics << record.dump() << "\n" << std::flush;
}
}
