/*
 * Gathers what the waveform band shows and turns mouse actions into playback and selection
 * changes. A recording's peaks collect in liveWaveform under liveLock, while loadOverview fills a
 * file's mono mix in waveformSamples under waveformMutex and then posts the redraw to the message
 * thread. Scrolling, zooming and following the playhead change one visible sample range, which
 * painting and mouse mapping read. Mouse positions are first moved into the window's space, where
 * the band is stored. Press, drag and release share a start position and flags, so each relies on
 * what the one before it set.
 */
#include "editor/waveform/WaveformPanel.h"

#include "platform/RegularFileInputStream.h"
#include "processor/CustomPrintf.h"

#include <cstring>
#include <limits>

namespace
{
// Room around the band for the lines drawn on its edges.
constexpr int edge = 2;
}

WaveformPanel::WaveformPanel(bool isStandalone, LiveInput liveInput, juce::LookAndFeel& scrollBarLook)
    : standalone(isStandalone), live(liveInput)
{
    liveWaveform.setSize(1, juce::jmax(1, waveformPoints));
    // setSize leaves new memory unset by default, so the columns are zeroed before use.
    liveWaveform.clear();
    scrollBar.setAutoHide(true);
    scrollBar.addListener(this);
    scrollBar.addMouseListener(&scrollBarHold, false);
    scrollBar.setLookAndFeel(&scrollBarLook);
}

WaveformPanel::~WaveformPanel()
{
    // scrollBarHold is declared after scrollBar and so is destroyed before it; detaching here
    // keeps the bar from holding a pointer to a dead listener.
    scrollBar.removeListener(this);
    scrollBar.removeMouseListener(&scrollBarHold);
    scrollBar.setLookAndFeel(nullptr);
}

void WaveformPanel::setBand(juce::Rectangle<int> t, int windowWidth, int windowHeight, float scale)
{
    unitScale = scale;
    windowScale = WaveformView::windowScale(windowWidth, windowHeight);
    band = WaveformView::bandFor(t, windowScale);

    const int points = WaveformView::pointsFor(windowWidth, windowHeight, standalone);
    {
        const juce::ScopedLock lock(liveLock);
        if (points != waveformPoints)
        {
            waveformPoints = points;
            // Keeps the peaks gathered so far and zeroes added columns. A shrink cuts the later
            // ones, and liveCount is lowered to match so the next write stays inside the buffer.
            liveWaveform.setSize(1, juce::jmax(1, waveformPoints), true, true, false);
            liveCount = juce::jmin(liveCount, waveformPoints);
        }
    }

    // Wide enough for the centre line, the overview and the mouse's band.
    const int width = juce::jmax((int) ((standalone ? 542.0f : 613.0f) * windowScale), waveformPoints);
    setBounds(band.waveX - edge, band.top() - edge, width + 2 * edge, band.height + 2 * edge);

    auto sc = [scale](float v) { return (int) (v * scale); };
    // At scale 1 the band reaches 20 pixels below the centre line, and the bar starts 3 pixels
    // under that.
    scrollBar.setBounds(t.getRight() + 20, t.getY() + t.getHeight() / 2 + sc(40) - sc(40) / 2 + 3,
                        standalone ? sc(542) : sc(613), 11);
}

juce::Rectangle<int> WaveformPanel::bandInWindow() const
{
    return { band.waveX, band.top(), standalone ? (int) (542.0f * windowScale) : waveformPoints, band.height };
}

int WaveformPanel::sampleAtX(float xInWindow) const
{
    const auto b = bandInWindow();
    return WaveformView::xToSample(xInWindow, b.getX(), b.getWidth(), visibleStart, visibleEnd, waveformSampleCount);
}

void WaveformPanel::loadOverview(juce::AudioFormatManager& formats, const juce::File& f)
{
    {
        // Held for the whole read, so a paint of the overview waits instead of seeing a
        // half-filled vector. The early returns leave the previous overview untouched.
        std::lock_guard<std::mutex> lock(waveformMutex);
        if (f.getFullPathName().isEmpty() || !f.existsAsFile())
        {
            customPrintf("Input audio file does not exist at: %s\n", f.getFullPathName().toRawUTF8());
            return;
        }
        customPrintf("Loading input file: %s\n", f.getFullPathName().toRawUTF8());
        const auto reader = createRegularFileReader(formats, f);
        if (reader == nullptr)
        {
            customPrintf("Failed to create reader for input file.\n");
            return;
        }
        const int n = (int) std::min<juce::int64>(reader->lengthInSamples, std::numeric_limits<int>::max());
        const int c = juce::jmax(1, (int) reader->numChannels);
        waveformSampleCount = n;
        visibleStart = 0;
        // The end is the last sample shown, not one past it: 1000 samples give 0 to 999. Files of
        // 0 or 1 sample get an empty range, which draws no columns.
        visibleEnd = n < 2 ? 0 : n - 1;

        juce::AudioBuffer<float> buffer(c, juce::jmax(1, n));
        buffer.clear();
        if (n > 0)
            reader->read(&buffer, 0, n, 0, true, true);
        // Channels are averaged into one: 0.8 on the left and 0.4 on the right add 0.4 and 0.2,
        // giving 0.6.
        waveformSamples.assign((size_t) n, 0.0f);
        for (int ch = 0; ch < c; ++ch)
        {
            const float* src = buffer.getReadPointer(ch);
            for (int k = 0; k < n; ++k)
                waveformSamples[(size_t) k] += src[k] / (float) c;
        }
        waveformReady = true;
    }

    // The panel may be gone by the time the message runs, so the callback checks a SafePointer
    // instead of using this.
    juce::Component::SafePointer<WaveformPanel> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
        {
            self->updateScrollBar();
            if (auto* window = self->getParentComponent())
                window->repaint();
        }
    });
}

void WaveformPanel::setSampleCount(juce::int64 count)
{
    std::lock_guard<std::mutex> lock(waveformMutex);
    waveformSampleCount = (int) std::min<juce::int64>(count, std::numeric_limits<int>::max());
}

void WaveformPanel::restartAt(int playhead)
{
    waveformReady = false;
    waveformSampleCount = 0;
    playheadSample = playhead;
}

void WaveformPanel::clearLive()
{
    const juce::ScopedLock lock(liveLock);
    liveWaveform.clear();
    liveCount = 0;
}

// Each call that finds samples waiting folds them all into one column holding their largest
// absolute value, so the rate of calls sets how fast the picture advances.
void WaveformPanel::readLiveInput()
{
    auto& fifo = live.fifo;
    const int ready = fifo.getNumReady();
    if (ready <= 0)
        return;
    int start1, size1, start2, size2;
    // The waiting samples may wrap round the ring's end: 300 samples from index 900 of 1024 come
    // as 124 there and 176 from index 0.
    fifo.prepareToRead(ready, start1, size1, start2, size2);
    float peak = 0.0f;
    if (live.buffer.getNumChannels() > 0)
    {
        const float* data = live.buffer.getReadPointer(0);
        for (int k = 0; k < size1; ++k)
            peak = juce::jmax(peak, std::abs(data[start1 + k]));
        for (int k = 0; k < size2; ++k)
            peak = juce::jmax(peak, std::abs(data[start2 + k]));
    }
    // Done even when the buffer has no channels, so the ring still frees its space.
    fifo.finishedRead(size1 + size2);

    const juce::ScopedLock lock(liveLock);
    const int capacity = liveWaveform.getNumSamples();
    if (capacity <= 0)
        return;
    float* column = liveWaveform.getWritePointer(0);
    if (liveCount < juce::jmin(waveformPoints, capacity))
        column[liveCount++] = peak;
    else
    {
        // Once full, the picture scrolls: columns 0.1, 0.2, 0.3 and a new peak of 0.5 become 0.2,
        // 0.3, 0.5.
        std::memmove(column, column + 1, sizeof(float) * (size_t) (capacity - 1));
        column[capacity - 1] = peak;
    }
}

void WaveformPanel::followPlayhead()
{
    const int n = waveformSampleCount;
    if (!scrollBarDragging && visibleStart < visibleEnd
        && (playheadSample < visibleStart || playheadSample > visibleEnd))
    {
        // The view keeps its length and puts the playhead at its right end where it can: from 1000
        // to 2000, a playhead at 2500 gives 1500 to 2500, while one at 400 gives 0 to 1000.
        const int len = visibleEnd - visibleStart;
        int start = juce::jmax(0, playheadSample - len);
        if (start + len > n)
            start = n - len;
        visibleStart = start;
        visibleEnd = start + len;
    }
    updateScrollBar();
}

int WaveformPanel::loopStartIfPastSelection() const
{
    // A press without a drag leaves both ends equal, and such an empty selection must not loop.
    // With 100 to 500 selected, a playhead at 500 gives 100 and one at 499 gives -1.
    return selectionActive && selectionStart < selectionEnd && playheadSample >= selectionEnd ? selectionStart : -1;
}

void WaveformPanel::updateScrollBar()
{
    const int n = waveformSampleCount;
    if (n <= 0 || !isVisible())
    {
        scrollBar.setVisible(false);
        return;
    }
    const int len = juce::jmax(0, visibleEnd - visibleStart);
    // A full view spans n - 1, since its end is the last sample, so the bar hides at 999 of 1000
    // samples and shows at 998.
    if (len < n - 1)
    {
        scrollBar.setVisible(true);
        scrollBar.setRangeLimits(0.0, 1.0, juce::dontSendNotification);
        scrollBar.setCurrentRange((double) visibleStart / n, len == 0 ? 0.001 : (double) len / n,
                                  juce::dontSendNotification);
    }
    else
        scrollBar.setVisible(false);
}

void WaveformPanel::scrollBarMoved(juce::ScrollBar* bar, double newRangeStart)
{
    const int n = waveformSampleCount;
    if (bar != &scrollBar || !scrollBarDragging || n <= 0)
        return;
    const int len = visibleEnd - visibleStart;
    // The bar works in fractions of the file: with 1000 samples and a view of 400, a start of 0.25
    // shows 250 to 650.
    const int start = (int) std::round((double) n * juce::jlimit(0.0, 1.0, newRangeStart));
    visibleStart = start;
    visibleEnd = juce::jmin(n, start + (len < 2 ? 1 : len));
    repaint();
}

void WaveformPanel::paint(juce::Graphics& g)
{
    // The view draws in the window's space.
    g.setOrigin(-getPosition());
    if (!standalone)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x4C));
        g.drawLine((float) band.waveX, (float) band.centreY, (float) (band.waveX + (int) (613.0f * windowScale)),
                   (float) band.centreY, 1.0f);
    }

    // Returning from this branch also spares a live paint from waiting on waveformMutex while a
    // file loads.
    if (live.recording.load())
    {
        const juce::ScopedLock lock(liveLock);
        WaveformView::paintLive(g, band, liveWaveform.getReadPointer(0), liveWaveform.getNumSamples(), liveCount,
                                waveformPoints);
        return;
    }

    std::lock_guard<std::mutex> lock(waveformMutex);
    if (!waveformReady || waveformSamples.empty())
        return;
    // The overview holds a pointer to the samples, not a copy, so the lock must last until
    // paintOverview returns.
    WaveformView::Overview o;
    o.samples = &waveformSamples;
    o.sampleCount = waveformSampleCount;
    o.visibleStart = visibleStart;
    o.visibleEnd = visibleEnd;
    o.playhead = playheadSample;
    o.selectionActive = selectionActive;
    o.selectionStart = selectionStart;
    o.selectionEnd = selectionEnd;
    WaveformView::paintOverview(g, band, o, waveformPoints);
}

void WaveformPanel::mouseDown(const juce::MouseEvent& e)
{
    if (!standalone)
        return;
    // Cleared before the checks, so a press outside the band cannot let mouseDrag carry on from an
    // earlier one.
    waveformPressed = false;
    if (!waveformReady)
        return;
    const auto pos = e.getPosition() + getPosition();
    if (!bandInWindow().contains(pos))
        return;
    waveformPressed = true;
    mouseDownPosition = pos;
    selectionWasActive = selectionActive;
    const int p = sampleAtX((float) pos.x);
    playheadSample = p;
    if (onSeek)
        onSeek(p);
    selectionStart = selectionEnd = p;
    dragStarted = false;
}

void WaveformPanel::mouseDrag(const juce::MouseEvent& e)
{
    if (!standalone || !waveformPressed)
        return;
    const auto pos = e.getPosition() + getPosition();
    if (!dragStarted)
    {
        // Small movements still count as a click: 2 pixels across and 1 down is about 2.24, rounds
        // to 2 and is ignored.
        if (juce::roundToInt(pos.getDistanceFrom(mouseDownPosition)) < 3)
            return;
        dragStarted = true;
        selectionWasActive = selectionActive;
        if (!selectionActive)
        {
            selectionActive = true;
            selectionStart = sampleAtX((float) mouseDownPosition.x);
        }
    }
    selectionEnd = bandInWindow().getWidth() < 1 ? 0 : sampleAtX((float) pos.x);
    if (selectionEnd < selectionStart)
        std::swap(selectionStart, selectionEnd);
    repaint();
}

void WaveformPanel::mouseUp(const juce::MouseEvent& e)
{
    if (!standalone || !dragStarted)
        return;
    dragStarted = false;
    const auto pos = e.getPosition() + getPosition();
    // A plain click never gets here, as dragStarted is still false. A drag that ends within 2
    // pixels of its press drops a selection that was active before it.
    if (selectionWasActive && juce::roundToInt(pos.getDistanceFrom(mouseDownPosition)) <= 2)
        selectionActive = false;
    repaint();
}

void WaveformPanel::zoomAt(juce::Point<float> pos, float wheelDelta)
{
    if (!standalone || !waveformReady)
        return;
    const auto b = bandInWindow();
    if (pos.y < (float) b.getY() || pos.y > (float) b.getBottom() || wheelDelta == 0.0f)
        return;
    // No range comes back when the step is refused, and the view then stays as it is.
    if (auto range = WaveformView::zoomed(visibleStart, visibleEnd, waveformSampleCount, pos.x, b.getX(), b.getWidth(),
                                          wheelDelta))
    {
        visibleStart = range->getStart();
        visibleEnd = range->getEnd();
        updateScrollBar();
        repaint();
    }
}
