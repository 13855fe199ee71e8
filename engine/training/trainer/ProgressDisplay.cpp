/*
 * Writes a stage's progress to a stream, redrawing one line on a terminal and printing separate
 * lines elsewhere. start sets the baseline that update measures speed against, so it comes before
 * the first update of a stage. The drawn flag records that an unfinished line is on the terminal,
 * which finish ends and message erases.
 */
#include "training/trainer/ProgressDisplay.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace pexora
{
namespace
{
std::string clockText(double seconds)
{
    // Rounded to the nearest second: 3725.4 becomes 3725, shown as 1:02:05.
    const auto whole = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long) (whole / 3600), (long long) (whole / 60 % 60),
                  (long long) (whole % 60));
    return text;
}
}

// An interval of 0 or less becomes 1, since update takes a remainder by it.
ProgressDisplay::ProgressDisplay(std::ostream& out_, bool terminal_, int64_t plainEvery_)
    : out(out_), terminal(terminal_), plainEvery(plainEvery_ > 0 ? plainEvery_ : 1)
{
}

void ProgressDisplay::start(const std::string& stage_, int64_t done, int64_t total_)
{
    stage = stage_;
    total = total_;
    first = last = done;
    lastLoss.reset();
    drawn = false;
    started = std::chrono::steady_clock::now();
}

std::string ProgressDisplay::format(const std::string& stage, int64_t done, int64_t total, std::optional<double> loss,
                                    double stepsPerSecond)
{
    std::ostringstream line;
    line << stage << " " << done;
    if (total > 0)
        line << "/" << total;
    if (loss)
        line << " loss " << std::setprecision(5) << *loss;
    // Fixed notation is set only after the loss, which so keeps 5 significant digits instead of 5
    // decimals.
    line << std::fixed << std::setprecision(2) << " " << stepsPerSecond << " steps/s";
    // At 50 of 200 steps and 2.5 steps/s, 60 seconds are left. A count past the total would give a
    // negative time.
    if (total > 0 && stepsPerSecond > 0.0 && done <= total)
        line << " left " << clockText(static_cast<double>(total - done) / stepsPerSecond);
    return line.str();
}

void ProgressDisplay::update(int64_t done, std::optional<double> loss)
{
    last = done;
    // A step without a loss goes on showing the latest one.
    if (loss)
        lastLoss = loss;
    const bool atEnd = total > 0 && done >= total;
    if (!terminal && done % plainEvery != 0 && !atEnd)
        return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done - first) / seconds : 0.0;
    const auto text = format(stage, done, total, lastLoss, rate);
    if (terminal)
    {
        // Returns to the line's start and erases it, so a shorter text leaves no rest of a longer
        // one.
        out << "\r\033[K" << text << std::flush;
        drawn = true;
    }
    else
        out << text << "\n" << std::flush;
}

void ProgressDisplay::finish()
{
    if (terminal && drawn)
        out << "\n" << std::flush;
    drawn = false;
}

void ProgressDisplay::message(const std::string& text)
{
    if (terminal && drawn)
        out << "\r\033[K";
    out << text << "\n" << std::flush;
    drawn = false;
}
}
