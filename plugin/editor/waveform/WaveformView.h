#pragma once

#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// Drawing and mapping of the waveform band beside the transport button: the
// live peaks of a recording and the min/max overview of the input file.
// The editor owns the data; these functions only compute and draw.
namespace WaveformView
{
struct Band
{
    int waveX = 0;   // left edge of the view
    int centreY = 0; // vertical centre
    int height = 0;  // band height B
    int top() const { return centreY - height / 2; }
    float halfAmplitude() const { return (float) height * 0.5f; }
};

// The band beside a transport button, for the window scale R.
Band bandFor(juce::Rectangle<int> transportBounds, float windowScale);

// Width of the view in pixels for a window size.
int pointsFor(int width, int height, bool standalone);

// Window scale R = min(width / 800, height / 600).
float windowScale(int width, int height);

int sampleToX(int sample, int left, int width, int visibleStart, int visibleEnd);
int xToSample(float x, int left, int width, int visibleStart, int visibleEnd, int sampleCount);

// Per column, the [lo, hi] of the samples falling into it.
struct Column
{
    float lo = 0.0f, hi = 0.0f;
};
std::vector<Column> overviewColumns(const std::vector<float>& samples, int sampleCount, int visibleStart,
                                    int visibleEnd, int points);

void paintLive(juce::Graphics&, const Band&, const float* peaks, int peakCapacity, int liveCount, int points);

struct Overview
{
    const std::vector<float>* samples = nullptr;
    int sampleCount = 0;
    int visibleStart = 0, visibleEnd = 0;
    int playhead = -1;
    bool selectionActive = false;
    int selectionStart = 0, selectionEnd = 0;
};
void paintOverview(juce::Graphics&, const Band&, const Overview&, int points);

// The range after a wheel step at x (zoom in for a positive delta), or
// nothing when it would span 9 samples or fewer.
std::optional<juce::Range<int>> zoomed(int visibleStart, int visibleEnd, int sampleCount, float x, int left, int width,
                                       float wheelDelta);
} // namespace WaveformView
