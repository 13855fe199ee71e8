/*
 * Converts between window sizes, pixels and sample indices, and draws the band from the results.
 * overviewColumns reduces the visible samples to a low and a high per pixel column; paintOverview
 * draws these first, then the selection, then the playhead on top. zoomed finds the sample under
 * the pointer through xToSample and scales the range around it. Positions beyond the view are
 * clamped to its edges in both mapping directions.
 */
#include "editor/waveform/WaveformView.h"

namespace WaveformView
{
float windowScale(int width, int height)
{
    return juce::jmin((float) width / 800.0f, (float) height / 600.0f);
}

int pointsFor(int width, int height, bool standalone)
{
    // A 1200 by 750 window has scale 1.25, the smaller of 1.5 and 1.25, giving 677 points
    // standalone and 766 otherwise.
    return (int) ((standalone ? 542.0f : 613.0f) * windowScale(width, height));
}

Band bandFor(juce::Rectangle<int> t, float r)
{
    Band b;
    b.waveX = t.getRight() + 20;
    b.centreY = t.getY() + t.getHeight() / 2;
    b.height = (int) (40.0f * r);
    return b;
}

int sampleToX(int sample, int left, int width, int visibleStart, int visibleEnd)
{
    // An empty range would divide by zero below, so it maps to the left edge.
    if (width <= 0 || visibleStart >= visibleEnd)
        return left;
    // With 1000 to 3000 visible over 500 pixels, sample 1500 is a quarter of the way in and lands
    // 125 pixels from the left.
    const double f = juce::jlimit(0.0, 1.0, (double) (sample - visibleStart) / (double) (visibleEnd - visibleStart));
    return left + (int) std::round((double) width * f);
}

int xToSample(float x, int left, int width, int visibleStart, int visibleEnd, int sampleCount)
{
    if (width <= 0 || visibleStart >= visibleEnd)
        return 0;
    const double f = juce::jlimit(0.0, 1.0, ((double) x - (double) left) / (double) width);
    const int s = visibleStart + (int) std::round((double) (visibleEnd - visibleStart) * f);
    // The visible end can equal the sample count after scrolling, so the result is held to the
    // last valid index.
    return juce::jlimit(0, juce::jmax(0, sampleCount - 1), s);
}

std::vector<Column> overviewColumns(const std::vector<float>& samples, int sampleCount, int visibleStart,
                                    int visibleEnd, int points)
{
    std::vector<Column> columns;
    // The count can be set apart from the vector's size, so the smaller one bounds the indices.
    const int n = juce::jmin(sampleCount, (int) samples.size());
    if (n <= 0 || points <= 0)
        return columns;
    const int s = juce::jlimit(0, n - 1, visibleStart);
    const int e = juce::jlimit(0, n - 1, visibleEnd);
    const int count = e - s;
    if (count <= 0)
        return columns;

    columns.resize((size_t) points);
    // Both ends are visible, hence the extra one. Samples 0 to 7 over 4 columns give a span of 8,
    // and column 1 reads samples 2 to 4. Neighbouring columns share a boundary sample, so their
    // lines meet.
    const float span = (float) (count + 1);
    for (int c = 0; c < points; ++c)
    {
        int a = s + (int) std::floor((float) c / (float) points * span);
        int b = s + (int) std::floor((float) (c + 1) / (float) points * span);
        a = juce::jlimit(0, n - 1, a);
        b = juce::jlimit(0, n - 1, b);
        b = juce::jmax(a, b);
        // Seeding both from the first sample also covers a close zoom, where a column may hold
        // just that one.
        float lo = samples[(size_t) a], hi = lo;
        for (int k = a + 1; k <= b; ++k)
        {
            lo = juce::jmin(lo, samples[(size_t) k]);
            hi = juce::jmax(hi, samples[(size_t) k]);
        }
        columns[(size_t) c] = { lo, hi };
    }
    return columns;
}

void paintLive(juce::Graphics& g, const Band& band, const float* peaks, int peakCapacity, int liveCount, int points)
{
    if (peaks == nullptr || peakCapacity <= 0)
        return;
    const float a = band.halfAmplitude();
    const float m = (float) band.top() + a;
    g.setColour(juce::Colours::white);
    const int columns = juce::jmin(points, liveCount, peakCapacity);
    for (int i = 0; i < columns; ++i)
    {
        // Peaks are spread over the whole capacity, so when it equals points each column takes one
        // pixel and a short recording fills only the left part.
        const float x = (float) i / (float) peakCapacity * (float) points + (float) band.waveX;
        const float v = peaks[i];
        g.drawLine(x, m - v * a, x, m + v * a, 1.0f);
    }
}

void paintOverview(juce::Graphics& g, const Band& band, const Overview& o, int points)
{
    if (o.samples == nullptr)
        return;
    const int n = juce::jmin(o.sampleCount, (int) o.samples->size());
    if (n <= 0)
        return;
    const int s = juce::jlimit(0, n - 1, o.visibleStart);
    const int e = juce::jlimit(0, n - 1, o.visibleEnd);
    const int count = e - s;
    if (count <= 0)
        return;

    const float a = band.halfAmplitude();
    const float cy = (float) band.centreY;
    const auto columns = overviewColumns(*o.samples, o.sampleCount, o.visibleStart, o.visibleEnd, points);
    g.setColour(juce::Colours::white);
    for (int c = 0; c < (int) columns.size(); ++c)
    {
        const float x = (float) (band.waveX + c);
        // Screen y grows downwards, so values are subtracted: at height 40, a high of 0.5 is drawn
        // 10 pixels above the centre.
        g.drawLine(x, cy - columns[(size_t) c].hi * a, x, cy - columns[(size_t) c].lo * a, 1.0f);
    }

    if (o.selectionActive && o.selectionStart < o.selectionEnd)
    {
        // sampleToX clamps, so a selection partly out of view is cut at the band's edge and one
        // wholly outside has no width.
        const int x1 = sampleToX(o.selectionStart, band.waveX, points, o.visibleStart, o.visibleEnd);
        const int x2 = sampleToX(o.selectionEnd, band.waveX, points, o.visibleStart, o.visibleEnd);
        g.setColour(juce::Colour(0xFFADD8E6).withAlpha((juce::uint8) 0x66));
        g.fillRect(juce::jmin(x1, x2), band.top(), std::abs(x2 - x1), band.height);
    }

    // Unlike the selection, a playhead out of view is skipped, not clamped to an edge; -1
    // therefore draws nothing.
    if (o.playhead >= s && o.playhead <= e && o.playhead < n)
    {
        const float x = (float) (o.playhead - s) / (float) count * (float) points + (float) band.waveX;
        g.setColour(juce::Colours::black);
        g.drawLine(x, (float) band.top(), x, (float) (band.top() + band.height), 2.0f);
    }
}

std::optional<juce::Range<int>> zoomed(int visibleStart, int visibleEnd, int sampleCount, float x, int left, int width,
                                       float wheelDelta)
{
    if (wheelDelta == 0.0f || visibleStart >= visibleEnd || sampleCount <= 0)
        return std::nullopt;
    const double f = wheelDelta > 0.0f ? 0.9 : 1.1;
    const int v = width < 1 ? 0 : xToSample(x, left, width, visibleStart, visibleEnd, sampleCount);
    // Both distances from the pointer's sample shrink or grow by the same factor, which keeps that
    // sample in place. Zooming in at 500 turns 0 to 1000 into 50 to 950; zooming out gives -50 to
    // 1050, which is then clamped to the file.
    int start = v - (int) std::round((double) (v - visibleStart) * f);
    int end = v + (int) std::round((double) (visibleEnd - v) * f);
    start = juce::jlimit(0, sampleCount - 1, start);
    end = juce::jlimit(0, sampleCount - 1, end);
    if (end - start <= 9)
        return std::nullopt;
    return juce::Range<int>(start, end);
}
} // namespace WaveformView
