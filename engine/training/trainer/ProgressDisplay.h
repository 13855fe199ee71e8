#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace pexora
{
// One progress line per stage: stage, step of total, loss, steps per second
// and the time left. On a terminal the line is redrawn in place; elsewhere a
// plain line is printed every `plainEvery` steps and at the end.
class ProgressDisplay
{
public:
    ProgressDisplay(std::ostream& out, bool terminal, int64_t plainEvery);

    // Starts a stage; total 0 means unknown. `done` counts steps already made
    // (a resumed run), which the rate leaves out.
    void start(const std::string& stage, int64_t done, int64_t total);
    void update(int64_t done, std::optional<double> loss);
    void finish();

    // Prints a message without tearing the progress line.
    void message(const std::string& text);

    // The progress line for these values (what update prints).
    static std::string format(const std::string& stage, int64_t done, int64_t total, std::optional<double> loss,
                              double stepsPerSecond);

private:
    std::ostream& out;
    bool terminal;
    int64_t plainEvery;
    std::string stage;
    int64_t total = 0;
    int64_t first = 0;
    int64_t last = 0;
    std::optional<double> lastLoss;
    bool drawn = false;
    std::chrono::steady_clock::time_point started;
};
}
