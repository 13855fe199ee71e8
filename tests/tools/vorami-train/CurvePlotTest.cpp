/*
 * Checks the way from a metrics.jsonl log to a plot in three stages: readRunCurves turns the
 * records into loss and validation curves, robustRange picks the span of an axis, and drawCurves
 * writes a PNG. The logs are written by hand with values that are easy to predict. The image is
 * judged by counting pixels near each curve's colour in its upper and lower part, so the drawing
 * test depends on the plot's colours and layout.
 */
#include "CurvePlot.h"
#include "PlotScale.h"
#include "RunCurves.h"

#include "common/TestSandbox.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <fstream>

namespace
{
namespace fs = std::filesystem;
using namespace vorami_train;

// 200 training steps, a validation every 50 with two stems and their mean,
// a damaged line and a per-source score (not the split's own).
fs::path writeMetrics(const fs::path& folder)
{
    std::ofstream out(folder / "metrics.jsonl");
    // The loss is 1 / step, so step 10 logs 0.1.
    for (int step = 1; step <= 200; ++step)
        out << R"({"stage":"train","step":)" << step << R"(,"epoch":0,"train/loss":)" << 1.0 / step << R"(,"lr":0.001})"
            << "\n";
    // Cut off in the middle of a key, as when a process stops while writing; the reader has to
    // count it and go on.
    out << "{\"stage\":\"train\",\"st\n";
    // step / 50 is an integer division: kick scores 3, 4, 5 and 6. The mean stands before snare in
    // the record, so the expected order of the curves cannot come from the order of the keys.
    for (int step = 50; step <= 200; step += 50)
        out << R"({"stage":"val","step":)" << step << R"(,"epoch":0,"val/kick/sdr":)" << 2.0 + step / 50
            << R"(,"val/mean/sdr":)" << 1.0 + step / 100.0 << R"(,"val/snare/sdr":)" << step / 100.0
            << R"(,"val/B/kick/sdr":9.0})"
            << "\n";
    // A test score for a stem that also has validation scores: it must not become a fifth point of
    // the kick curve.
    out << R"({"stage":"test","step":200,"epoch":0,"test/kick/sdr":5.0})"
        << "\n";
    return folder / "metrics.jsonl";
}

// Pixels of a region close to a colour (anti-aliased edges blend it).
int pixelsNear(const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour)
{
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // Adds up the differences of the three channels and ignores alpha. With a limit of 60,
            // a pixel may be off by 19 in each channel (57) but not by 20.
            if (std::abs(pixel.getRed() - colour.getRed()) + std::abs(pixel.getGreen() - colour.getGreen())
                    + std::abs(pixel.getBlue() - colour.getBlue())
                < 60)
                ++count;
        }
    return count;
}
}

TEST(RunCurves, TheLossOfEveryStepAndEachStemsValidationScoresInOrder)
{
    const auto folder = testing_sandbox::makeTempFolder("run-curves");
    const auto curves = readRunCurves(writeMetrics(folder));
    ASSERT_EQ(curves.loss.points.size(), 200u);
    // Points are in step order from step 1, so index 9 is step 10.
    EXPECT_EQ(curves.loss.points[9], std::make_pair(int64_t { 10 }, 0.1));
    EXPECT_EQ(curves.unreadable, 1);
    std::vector<std::string> names;
    for (const auto& curve : curves.validation)
        names.push_back(curve.name);
    // Stems come first and the mean last; a curve for val/B/kick/sdr would make a fourth name.
    EXPECT_EQ(names, (std::vector<std::string> { "kick", "snare", "mean" }));
    ASSERT_EQ(curves.validation[0].points.size(), 4u);
    // The fourth validation is step 200, where kick scores 2 + 200 / 50 = 6.
    EXPECT_EQ(curves.validation[0].points[3], std::make_pair(int64_t { 200 }, 6.0));

    // A missing log is an error, unlike a damaged line, which is merely counted.
    EXPECT_THROW(readRunCurves(folder / "none.jsonl"), std::runtime_error);
}

TEST(RunCurves, AResumedRunsRecordsReplaceWhatTheStoppedProcessLoggedAfterItsSave)
{
    const auto folder = testing_sandbox::makeTempFolder("run-curves-resumed");
    {
        // The inner block closes the stream, so the log is complete on disk before it is read.
        std::ofstream out(folder / "metrics.jsonl");
        const auto train = [&](int step, double loss) {
            out << R"({"stage":"train","step":)" << step << R"(,"train/loss":)" << loss << "}\n";
        };
        const auto val = [&](int step, double sdr) {
            out << R"({"stage":"val","step":)" << step << R"(,"val/kick/sdr":)" << sdr << "}\n";
        };
        // Saved at step 4, went on to 8, stopped without a save; resumed at 4.
        for (int step = 1; step <= 8; ++step)
            train(step, 1.0);
        val(6, 1.0);
        // Steps 5 to 8 are now in the log twice, with loss 1 from the stopped process and 2 from
        // the resumed one.
        for (int step = 5; step <= 10; ++step)
            train(step, 2.0);
        val(6, 2.0);
        val(9, 3.0);
    }
    const auto curves = readRunCurves(folder / "metrics.jsonl");
    // The 14 training records come down to 10 points, one for each step.
    ASSERT_EQ(curves.loss.points.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(curves.loss.points[i].first, static_cast<int64_t>(i + 1));
        EXPECT_EQ(curves.loss.points[i].second, i < 4 ? 1.0 : 2.0) << "step " << i + 1;
    }
    ASSERT_EQ(curves.validation.size(), 1u);
    // Step 6 was validated twice and keeps just the later score.
    EXPECT_EQ(curves.validation[0].points, (std::vector<std::pair<int64_t, double>> { { 6, 2.0 }, { 9, 3.0 } }));
}

TEST(PlotScale, AFewValuesKeepTheirExtremesAndManyDropTheirOutermostHundredth)
{
    struct Case
    {
        std::vector<double> values;
        double low, high; // the span before the 5 % margin
    };
    std::vector<double> diverging;
    // Sorted, the values run 0 to 499, 501 to 999, then 1e6. Without ten at either end the lowest
    // is 10 and the highest 990, as 1e6 takes one of the ten upper places.
    for (int i = 0; i < 1000; ++i)
        diverging.push_back(i == 500 ? 1e6 : i);
    const Case cases[] = {
        { { 10.2, 7.2, 1.8, 4.8, 1.3, 4.3, 0.9, 4.4 }, 0.9, 10.2 }, // one validation: every stem shows
        { { 3.0, 3.0 }, 2.5, 3.5 },                                 // a flat curve gets a span of 1
        { diverging, 10.0, 990.0 },                                 // ten at either end drop, the outlier too
    };
    for (const auto& c : cases)
    {
        const auto range = robustRange(c.values);
        // The margin is added on both sides: the flat curve's span of 2.5 to 3.5 becomes 2.45 to
        // 3.55.
        const double pad = 0.05 * (c.high - c.low);
        EXPECT_NEAR(range.low, c.low - pad, 1e-9) << c.values.size() << " values";
        EXPECT_NEAR(range.high, c.high + pad, 1e-9) << c.values.size() << " values";
    }
}

TEST(CurvePlot, DrawsTheLossAboveAndEachStemsCurveBelow)
{
    const auto folder = testing_sandbox::makeTempFolder("curve-plot");
    const auto curves = readRunCurves(writeMetrics(folder));
    const auto png = folder / "curves.png";
    drawCurves(curves, "run", png);
    ASSERT_TRUE(fs::exists(png));
    // The name with .partial must be gone once drawing has ended.
    EXPECT_FALSE(fs::exists(folder / "curves.png.partial"));
    const auto image = juce::ImageFileFormat::loadFrom(juce::File(png.string()));
    ASSERT_TRUE(image.isValid());
    // This row has to fall between the two panels, or the near-zero counts below would pick up the
    // other panel's curves.
    const int half = image.getHeight() / 2 + 20;
    const juce::Rectangle<int> upper(0, 0, image.getWidth(), half),
        lower(0, half, image.getWidth(), image.getHeight() - half);
    // Repeated here by value, so a change to the colours drawCurves uses has to be made here as
    // well.
    const auto lossMean = juce::Colour(0xff08306b), kick = juce::Colour(0xffd62728), snare = juce::Colour(0xff1f77b4);
    // Lines, not just the legend's short samples.
    EXPECT_GT(pixelsNear(image, upper, lossMean), 300);
    EXPECT_GT(pixelsNear(image, lower, kick), 300);
    EXPECT_GT(pixelsNear(image, lower, snare), 300);
    // Fewer than 10 instead of none leaves room for blended edge pixels that happen to come close.
    EXPECT_LT(pixelsNear(image, upper, kick), 10);
    EXPECT_LT(pixelsNear(image, lower, lossMean), 10);

    // Without validation records the lower panel stays empty of curves.
    RunCurves trainingOnly;
    trainingOnly.loss = curves.loss;
    // Drawn to the same path on purpose: had the earlier picture stayed, its kick curve would fail
    // the check below.
    drawCurves(trainingOnly, "run", png);
    const auto plain = juce::ImageFileFormat::loadFrom(juce::File(png.string()));
    EXPECT_LT(pixelsNear(plain, lower, kick), 10);
}
