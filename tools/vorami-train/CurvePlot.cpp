/*
 * Renders a run's curves as two stacked panels in one image and writes it out as a PNG. Each curve
 * becomes a list of step and value pairs, is smoothed or thinned where needed, and is then mapped
 * to pixels by a Panel. Both panels take the same step range, so a step lies at the same
 * horizontal place in each, while each has a value range of its own. Within a panel the axes come
 * first, because the grid lines would otherwise cross over the curves.
 */
#include "CurvePlot.h"

#include "PlotScale.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

namespace vorami_train
{
namespace
{
constexpr int width = 1200;
constexpr int panelHeight = 420;
constexpr int titleHeight = 40;
// Margins inside each panel: the left one holds the tick labels, the right one the legend. They
// leave 1200 - 80 - 170 = 950 by 420 - 30 - 40 = 350 pixels for the curves.
constexpr float left = 80.0f, right = 170.0f, top = 30.0f, bottom = 40.0f;

juce::String tickText(double value)
{
    // Returned before the trimming below, which would strip the zeros of a whole number such as
    // 10000 as well.
    if (std::abs(value) >= 10000.0)
        return juce::String(value, 0);
    // Smaller values get more decimals, then lose the zeros at the end: 0.05 becomes 0.050 and
    // then 0.05, and 2 becomes 2.00 and then 2. Zero takes two decimals and ends as 0.
    return juce::String(value, std::abs(value) < 0.1 && value != 0.0 ? 3 : (std::abs(value) < 10.0 ? 2 : 1))
        .trimCharactersAtEnd("0")
        .trimCharactersAtEnd(".");
}

class Panel
{
public:
    Panel(juce::Graphics& g_, juce::Rectangle<float> area_, Range steps_, Range values_)
        : g(g_),
          area(area_.withTrimmedLeft(left).withTrimmedRight(right).withTrimmedTop(top).withTrimmedBottom(bottom)),
          steps(steps_), values(values_)
    {
    }

    // Maps a step and a value to a pixel. Both ranges must have a span above zero, since it is the
    // divisor; stepRange and robustRange widen a flat one for this.
    juce::Point<float> at(double step, double value) const
    {
        const double x = (step - steps.low) / (steps.high - steps.low);
        // Values outside the range are clamped, so an outlier that robustRange cut off runs along
        // the panel's edge instead of into the other panel. Steps are not clamped, as stepRange
        // covers every point.
        const double y = (std::clamp(value, values.low, values.high) - values.low) / (values.high - values.low);
        return { area.getX() + static_cast<float>(x) * area.getWidth(),
                 area.getBottom() - static_cast<float>(y) * area.getHeight() };
    }

    void axes(const juce::String& label)
    {
        g.setFont(13.0f);
        for (const double v : ticks(values, 6))
        {
            // Only y is used here; the step passed in merely completes the point.
            const auto y = at(steps.low, v).y;
            g.setColour(juce::Colour(0xffe4e4e4));
            g.drawHorizontalLine(static_cast<int>(y), area.getX(), area.getRight());
            g.setColour(juce::Colours::black);
            g.drawText(tickText(v), juce::Rectangle<float>(0.0f, y - 8.0f, left - 8.0f, 16.0f),
                       juce::Justification::centredRight);
        }
        for (const double s : ticks(steps, 8))
        {
            const auto x = at(s, values.low).x;
            g.setColour(juce::Colour(0xffe4e4e4));
            g.drawVerticalLine(static_cast<int>(x), area.getY(), area.getBottom());
            g.setColour(juce::Colours::black);
            g.drawText(tickText(s), juce::Rectangle<float>(x - 40.0f, area.getBottom() + 4.0f, 80.0f, 16.0f),
                       juce::Justification::centred);
        }
        g.setColour(juce::Colours::black);
        g.drawRect(area, 1.0f);
        g.setFont(15.0f);
        g.drawText(label, juce::Rectangle<float>(area.getX(), area.getY() - top, area.getWidth(), top),
                   juce::Justification::centredLeft);
        g.setFont(13.0f);
        g.drawText("step", juce::Rectangle<float>(area.getX(), area.getBottom() + 20.0f, area.getWidth(), 18.0f),
                   juce::Justification::centred);
    }

    void line(const std::vector<std::pair<double, double>>& points, juce::Colour colour, float thickness)
    {
        if (points.empty())
            return;
        // Points are joined in the order given, so they must already be sorted by step.
        juce::Path path;
        path.startNewSubPath(at(points.front().first, points.front().second));
        for (std::size_t i = 1; i < points.size(); ++i)
            path.lineTo(at(points[i].first, points[i].second));
        g.setColour(colour);
        // A path with a single point has no length to stroke, so a lone record is drawn as a dot
        // six pixels wide.
        if (points.size() == 1)
            g.fillEllipse(
                juce::Rectangle<float>(6.0f, 6.0f).withCentre(at(points.front().first, points.front().second)));
        else
            g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::curved));
    }

    void legend(int row, const juce::String& name, juce::Colour colour, float thickness)
    {
        // Rows lie 20 pixels apart from 10 below the top edge, so row 2 is at 50. The names start
        // 48 pixels into the right margin and are 118 wide, which ends them 4 pixels before the
        // image's edge.
        const float y = area.getY() + 10.0f + 20.0f * static_cast<float>(row);
        g.setColour(colour);
        g.drawLine(area.getRight() + 12.0f, y, area.getRight() + 42.0f, y, thickness);
        g.setColour(juce::Colours::black);
        g.setFont(13.0f);
        g.drawText(name, juce::Rectangle<float>(area.getRight() + 48.0f, y - 8.0f, right - 52.0f, 16.0f),
                   juce::Justification::centredLeft);
    }

    void message(const juce::String& text)
    {
        g.setColour(juce::Colours::grey);
        g.setFont(16.0f);
        g.drawText(text, area, juce::Justification::centred);
    }

private:
    // Held by reference: a Panel must not outlive the Graphics it draws with.
    juce::Graphics& g;
    juce::Rectangle<float> area;
    Range steps, values;
};

std::vector<std::pair<double, double>> asPoints(const Curve& curve)
{
    std::vector<std::pair<double, double>> points;
    for (const auto& [step, value] : curve.points)
        points.emplace_back(static_cast<double>(step), value);
    return points;
}

// Mean over a window of about a hundredth of the run (at least one step).
std::vector<std::pair<double, double>> movingAverage(const std::vector<std::pair<double, double>>& points)
{
    // The window counts records, not steps: 2500 points give 25. Below 200 points it is 1, and the
    // average equals the curve itself.
    const std::size_t window = std::max<std::size_t>(1, points.size() / 100);
    std::vector<std::pair<double, double>> averaged;
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        sum += points[i].second;
        // Dropping the value that leaves the window keeps a running sum, so the cost does not grow
        // with the window's size.
        if (i >= window)
            sum -= points[i - window].second;
        // Nothing is emitted until the window is full, so the result is window - 1 points shorter.
        // Each mean is placed at the middle of its window: with 25 records the first, at i = 24,
        // takes the step of point 12.
        if (i + 1 >= window)
            averaged.emplace_back(points[i - window / 2].first, sum / static_cast<double>(window));
    }
    return averaged;
}

// More points than pixels draw the same picture slower: keep every k-th.
std::vector<std::pair<double, double>> thinned(const std::vector<std::pair<double, double>>& points)
{
    constexpr std::size_t most = 4 * width;
    if (points.size() <= most)
        return points;
    std::vector<std::pair<double, double>> kept;
    // Rounded up so that the limit of 4800 holds: 10000 points give 14799 / 4800 = 3, which keeps
    // 3334 of them.
    const std::size_t every = (points.size() + most - 1) / most;
    for (std::size_t i = 0; i < points.size(); i += every)
        kept.push_back(points[i]);
    return kept;
}

Range stepRange(const RunCurves& curves)
{
    double low = 0.0, high = 0.0;
    bool any = false;
    const auto take = [&](const Curve& curve) {
        for (const auto& point : curve.points)
        {
            // The first point sets both ends; starting from 0 would stretch the axis of a run
            // whose records begin at step 5000.
            low = any ? std::min(low, static_cast<double>(point.first)) : static_cast<double>(point.first);
            high = any ? std::max(high, static_cast<double>(point.first)) : static_cast<double>(point.first);
            any = true;
        }
    };
    take(curves.loss);
    for (const auto& curve : curves.validation)
        take(curve);
    // A single step, say 500, becomes 499 to 501, and no points at all give -1 to 1, so Panel::at
    // never divides by a zero span.
    if (!any || high <= low)
        return { low - 1.0, low + 1.0 };
    return { low, high };
}

// Taken in the order of the validation curves and reused from the tenth on. The mean is drawn in
// black instead.
const juce::Colour stemColours[] = { juce::Colour(0xffd62728), juce::Colour(0xff1f77b4), juce::Colour(0xff2ca02c),
                                     juce::Colour(0xffff7f0e), juce::Colour(0xff9467bd), juce::Colour(0xff8c564b),
                                     juce::Colour(0xffe377c2), juce::Colour(0xff17becf), juce::Colour(0xffbcbd22) };
}

void drawCurves(const RunCurves& curves, const std::string& title, const std::filesystem::path& pngFile)
{
    juce::Image image(juce::Image::RGB, width, titleHeight + 2 * panelHeight, true);
    {
        // The block ends the drawing context before the image is encoded below.
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        g.setColour(juce::Colours::black);
        g.setFont(18.0f);
        g.drawText(juce::String(title), juce::Rectangle<int>(0, 0, width, titleHeight), juce::Justification::centred);
        const auto steps = stepRange(curves);

        const auto loss = asPoints(curves.loss);
        std::vector<double> lossValues;
        for (const auto& point : loss)
            lossValues.push_back(point.second);
        Panel lossPanel(g, juce::Rectangle<float>(0.0f, titleHeight, width, panelHeight), steps,
                        robustRange(lossValues));
        lossPanel.axes("training loss");
        if (loss.empty())
            lossPanel.message("no training records");
        lossPanel.line(thinned(loss), juce::Colour(0xffb0c4de), 1.0f);
        // Drawn after the raw loss so that it lies on top. The average is taken before thinning,
        // so it still counts every record.
        lossPanel.line(thinned(movingAverage(loss)), juce::Colour(0xff08306b), 2.0f);
        lossPanel.legend(0, "each step", juce::Colour(0xffb0c4de), 1.0f);
        lossPanel.legend(1, "moving mean", juce::Colour(0xff08306b), 2.0f);

        // One range over the values of all stems, which keeps their curves comparable in the
        // panel.
        std::vector<double> sdrValues;
        for (const auto& curve : curves.validation)
            for (const auto& point : curve.points)
                sdrValues.push_back(point.second);
        Panel sdrPanel(g, juce::Rectangle<float>(0.0f, titleHeight + panelHeight, width, panelHeight), steps,
                       robustRange(sdrValues));
        sdrPanel.axes("validation SDR (dB)");
        if (curves.validation.empty())
            sdrPanel.message("no validation records");
        int row = 0;
        for (const auto& curve : curves.validation)
        {
            // The mean comes last from readRunCurves, so it is drawn over the stems and takes no
            // colour from them.
            const bool mean = curve.name == "mean";
            const auto colour =
                mean ? juce::Colours::black : stemColours[static_cast<std::size_t>(row) % std::size(stemColours)];
            const float thickness = mean ? 3.0f : 1.5f;
            sdrPanel.line(thinned(asPoints(curve)), colour, thickness);
            sdrPanel.legend(row++, juce::String(curve.name), colour, thickness);
        }
    }
    // JUCE takes absolute paths only.
    auto temporary = std::filesystem::absolute(pngFile);
    // In the same folder as the target, so the rename stays within one file system and an older
    // image remains until the new one is complete.
    temporary += ".partial";
    // FileOutputStream appends to an existing file, so a leftover from an interrupted run has to
    // go first.
    std::filesystem::remove(temporary);
    {
        juce::FileOutputStream out { juce::File(temporary.string()) };
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
            throw std::runtime_error("cannot write " + temporary.string());
        // Buffered bytes may fail only when they reach the disk, so the status is read after the
        // flush.
        out.flush();
        if (out.getStatus().failed())
            throw std::runtime_error("cannot write " + temporary.string());
    }
    // The stream was closed at the end of the block above, before its file gets the final name.
    std::filesystem::rename(temporary, pngFile);
}
}
