#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// How a logged value is kept: per step (written with the step's record) and/or
// per epoch (the batch-size weighted mean over the stage's pass, written at
// its end).
struct LogOptions
{
    bool on_step = true;
    bool on_epoch = false;
    std::optional<int64_t> batch_size;
};

// The run folder's logs: "metrics.jsonl" (one JSON object per record: stage,
// step, epoch and the values logged for it) and "train.log" (readable lines,
// also printed). Every logged value is finite or written as null.
class TrainingLog
{
public:
    explicit TrainingLog(const std::filesystem::path& runFolder);

    void log(const std::string& key, double value, const LogOptions& options);

    // Writes the values logged per step since the last record, if any.
    void writeStepRecord(const std::string& stage, int64_t step, int64_t epoch);
    // Writes the per-epoch means of the pass that ends, if any, and forgets them.
    void writeEpochRecord(const std::string& stage, int64_t step, int64_t epoch);

    // The last value logged under `key` in this session.
    std::optional<double> latest(const std::string& key) const;

    // A readable line into train.log (not printed; the progress display prints).
    void line(const std::string& text);

private:
    void writeRecord(const std::string& stage, int64_t step, int64_t epoch,
                     const std::vector<std::pair<std::string, double>>& values);

    std::ofstream metrics;
    std::ofstream text;
    std::vector<std::pair<std::string, double>> stepValues;
    // key -> (weighted sum, weight), in first-logged order.
    std::vector<std::pair<std::string, std::pair<double, double>>> epochValues;
    std::map<std::string, double> latestValues;
};
}
