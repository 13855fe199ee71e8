/*
 * Tests the arithmetic and painting of the waveform as free functions, with no window open. The
 * first tests fix the layout, the mapping between samples and pixels, the min and max columns and
 * the zoom range. The last two paint into a transparent image and probe single pixels, where an
 * alpha of 0 means that nothing was drawn.
 */
#include <gtest/gtest.h>

#include "editor/waveform/WaveformView.h"

namespace
{
using namespace WaveformView;

TEST(WaveformView, PointsAndBandFollowTheWindowScale)
{
    EXPECT_EQ(pointsFor(800, 630, false), 613);
    EXPECT_EQ(pointsFor(800, 676, true), 542);
    EXPECT_EQ(pointsFor(1200, 945, false), 919); // (int)(613 * 1.5)
    // The band is placed from the button's bounds: 30 + 46 + 20 = 96 for the left edge and 170 +
    // 23 = 193 for the centre. Its top is half the height above that, 193 - 20 = 173.
    const auto band = bandFor({ 30, 170, 46, 46 }, 1.0f);
    EXPECT_EQ(band.waveX, 96);
    EXPECT_EQ(band.centreY, 193);
    EXPECT_EQ(band.height, 40);
    EXPECT_EQ(band.top(), 173);
}

TEST(WaveformView, SampleAndPixelMappings)
{
    EXPECT_EQ(sampleToX(0, 100, 600, 0, 1000), 100);
    // Half of the range lands at half of the width: 100 + 600 / 2 = 400. xToSample takes 400 back
    // to sample 500.
    EXPECT_EQ(sampleToX(500, 100, 600, 0, 1000), 400);
    EXPECT_EQ(sampleToX(2000, 100, 600, 0, 1000), 700); // clamped to the right edge
    EXPECT_EQ(sampleToX(10, 100, 600, 5, 5), 100);      // no visible range
    EXPECT_EQ(xToSample(400.0f, 100, 600, 0, 1000, 1001), 500);
    EXPECT_EQ(xToSample(50.0f, 100, 600, 0, 1000, 1001), 0);
    EXPECT_EQ(xToSample(900.0f, 100, 600, 0, 1000, 800), 799); // clamped to the last sample
    // A width of zero gives the first sample, with no division by it.
    EXPECT_EQ(xToSample(400.0f, 100, 0, 0, 1000, 1001), 0);
}

TEST(WaveformView, ColumnsHoldMinAndMaxOfTheirSamples)
{
    // Column 0 takes samples 0 to 2 and column 1 takes 2 to 4, so neighbours share the sample at
    // their border. The last column would reach sample 8 and has to stop at 7.
    std::vector<float> s { 0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 0.0f, 0.0f };
    const auto cols = overviewColumns(s, 8, 0, 7, 4);
    ASSERT_EQ(cols.size(), 4u);
    // Column c covers [floor(c/4*8), floor((c+1)/4*8)] inclusive.
    EXPECT_FLOAT_EQ(cols[0].lo, -0.5f);
    EXPECT_FLOAT_EQ(cols[0].hi, 0.5f);
    EXPECT_FLOAT_EQ(cols[1].lo, -1.0f);
    EXPECT_FLOAT_EQ(cols[1].hi, 1.0f);
    EXPECT_FLOAT_EQ(cols[3].lo, 0.0f);

    // More columns than samples: neighbours repeat one sample.
    const auto wide = overviewColumns(s, 8, 0, 1, 10);
    ASSERT_EQ(wide.size(), 10u);
    // Column 0 covers only sample 0, so its low and high are equal.
    EXPECT_FLOAT_EQ(wide[0].lo, wide[0].hi);

    // One sample, or an empty file: nothing to draw.
    EXPECT_TRUE(overviewColumns({ 0.3f }, 1, 0, 0, 10).empty());
    EXPECT_TRUE(overviewColumns({}, 0, 0, 0, 10).empty());
    // The count uses the smaller of the stated count and the data.
    EXPECT_EQ(overviewColumns(s, 100, 0, 99, 4).size(), 4u);
}

TEST(WaveformView, WheelZoomKeepsTheAnchorAndAMinimumSpan)
{
    auto in = zoomed(0, 999, 1000, 400.0f, 100, 600, 1.0f);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->getStart(), 50); // anchor 500: 500 - round(500 * 0.9)
    EXPECT_EQ(in->getEnd(), 949);  // 500 + round(499 * 0.9)
    auto out = zoomed(0, 999, 1000, 400.0f, 100, 600, -1.0f);
    ASSERT_TRUE(out.has_value());
    // The whole file is already visible, so zooming out is held at its ends and still returns a
    // range.
    EXPECT_EQ(out->getStart(), 0);
    EXPECT_EQ(out->getEnd(), 999);
    EXPECT_FALSE(zoomed(100, 109, 1000, 400.0f, 100, 600, 1.0f).has_value()); // 9 samples or fewer
    // A span of 10 from start to end may still be zoomed, while the 9 above is refused.
    EXPECT_TRUE(zoomed(100, 110, 1000, 400.0f, 100, 600, 1.0f).has_value());
    EXPECT_FALSE(zoomed(0, 999, 1000, 400.0f, 100, 600, 0.0f).has_value());
}

juce::Colour pixel(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

TEST(WaveformView, PlayheadAtTheLastVisibleSampleIsDrawnAtTheRightEdge)
{
    juce::Image image(juce::Image::ARGB, 200, 60, true);
    // Silent samples keep the waveform at the centre line, y 30, so a pixel set at y 20 must
    // belong to the playhead.
    std::vector<float> s(101, 0.0f);
    Band band { 10, 30, 40 };
    Overview o;
    o.samples = &s;
    o.sampleCount = 101;
    o.visibleStart = 0;
    o.visibleEnd = 100;
    o.playhead = 100;
    {
        // The inner scope ends the drawing before the pixels are read.
        juce::Graphics g(image);
        paintOverview(g, band, o, 100);
    }
    EXPECT_GT(pixel(image, 110, 20).getAlpha(), 0); // black playhead at waveX + 100
    EXPECT_EQ(pixel(image, 110, 20).getRed(), 0);

    juce::Image beyond(juce::Image::ARGB, 200, 60, true);
    o.playhead = 101;
    {
        juce::Graphics g(beyond);
        paintOverview(g, band, o, 100);
    }
    EXPECT_EQ(pixel(beyond, 111, 20).getAlpha(), 0);
    // A playhead past the visible end is left out. It is not clamped as in sampleToX, which would
    // put it at x 110.
    EXPECT_EQ(pixel(beyond, 110, 20).getAlpha(), 0);
}

TEST(WaveformView, LiveColumnsGrowFromTheLeft)
{
    juce::Image image(juce::Image::ARGB, 200, 60, true);
    std::vector<float> peaks(100, 0.0f);
    peaks[0] = 1.0f;
    peaks[1] = 0.5f;
    Band band { 10, 30, 40 };
    {
        juce::Graphics g(image);
        // Of the 100 peaks only the first 2 count as written. The band runs from y 10 to 50, so a
        // peak of 1.0 reaches about y 10 and one of 0.5 about y 20; the probes at 12 and 25 tell
        // them apart.
        paintLive(g, band, peaks.data(), 100, 2, 100);
    }
    EXPECT_GT(pixel(image, 10, 12).getAlpha(), 0); // full-height column reaches near the top
    EXPECT_EQ(pixel(image, 11, 12).getAlpha(), 0); // half-height column does not
    EXPECT_GT(pixel(image, 11, 25).getAlpha(), 0);
    EXPECT_EQ(pixel(image, 12, 30).getAlpha(), 0); // nothing beyond the written columns
}
} // namespace
