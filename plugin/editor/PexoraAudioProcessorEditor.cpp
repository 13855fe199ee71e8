/*
 * Builds the plug-in's window and connects its parts to the processor, which outlives it. Button
 * presses go from the transport bar and the stem strips to the job client, the dialogs, the
 * transport or the processor's atomics; results come back through the job view, the processor's
 * change messages and a timer. Updates that may arrive at an awkward moment are posted to the
 * message queue with a safe pointer, so they are dropped if the window has closed. Layout runs
 * from resized(), which also restores the window's aspect ratio, and many methods call it again
 * after changing what is visible.
 */
#include "editor/PexoraAudioProcessorEditor.h"

#include "editor/EditorLayout.h"
#include "editor/look/EditorArt.h"
#include "editor/settings/SettingsPageWiring.h"
#include "editor/waveform/WaveformView.h"
#include "processor/PexoraAudioProcessor.h"
#include "processor/StemNames.h"

namespace layout = editor_layout;

namespace
{
// Parameter names are a base and a stem index: stemId("gain", 2) gives "gain2".
juce::String stemId(const char* base, int i)
{
    return juce::String(base) + juce::String(i);
}

// Meter decay per timer step while stopped (-1 dB), and the level below which it reads 0.
constexpr float meterDecay = 0.8912509f;
// A level of 0.5 falls to about 0.112 after 13 decay steps and to 0.0998 after 14, where it is set
// to 0.
constexpr float meterFloor = 0.1f;
constexpr int timerIntervalMs = 50;
} // namespace

// The callbacks passed to the members capture this and look up what they need when called. That
// matters for jobClient, which is made only in the body and is null until then.
PexoraAudioProcessorEditor::PexoraAudioProcessorEditor(PexoraAudioProcessor& p)
    : juce::AudioProcessorEditor(p), audioProcessor(p),
      standalone(p.wrapperType == juce::AudioProcessor::wrapperType_Standalone),
      baseHeight(standalone ? layout::standaloneBaseHeight : layout::hostBaseHeight),
      aspectRatio((float) layout::baseWidth / (float) baseHeight),
      panelFont(juce::Font::getDefaultSansSerifFontName(), "Regular", 15.0f), mainLookAndFeel(panelFont),
      panelLookAndFeel(panelFont),
      waveformPanel(standalone, { p.liveInputFifo, p.liveInputBuffer, p.isRecording }, mainLookAndFeel),
      transportBar(standalone, mainLookAndFeel, panelFont),
      transport(std::make_unique<RecordTransport>(
          p, standalone,
          RecordTransport::Window {
              transportBar, waveformPanel, [this] { return jobClient.get(); },
              [this](bool enabled) { enableControls(enabled); },
              [this](const juce::String& title, const juce::String& message) { jobView.showAlert(title, message); },
              [this](bool playing) { updateMeters(playing); }, [this] { silenceMeters(); }, [this] { repaint(); },
              [this] { return shuttingDown.load(); } })),
      jobView({ *this, transportBar, waveformPanel, *transport, standalone,
                [this](bool enabled) { enableControls(enabled); }, [this] { computeWaveform(); },
                [this] { return stemFileNameList; }, [this] { return stemFormatIndex; } }),
      dialogs(
          p, { *this, [this] { return jobClient.get(); }, [this] { return hasStemsToExport(); },
               [this](const juce::String& title, const juce::String& message) { jobView.showAlert(title, message); } }),
      jobTarget({ p, p.projectFolders(), p.stemPlayer(), p.inputRecorder(), p.hostState() })
{
    // The wrong-installer check of the Apple build has no counterpart here:
    // there is only one build for this platform.
    audioProcessor.editorWidth = layout::baseWidth;
    audioProcessor.editorHeight = baseHeight;

    // Without a settings file the index keeps its default.
    if (auto* s = settings())
        stemFormatIndex = s->getIntValue("stemFileFormat", 0);

    jobClient = std::make_unique<JobClient>(jobTarget, jobView);

    audioProcessor.addChangeListener(this);
    // Runs from a later message, when construction is complete; the safe pointer is null by then
    // if the window was closed first.
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->updateUIFromProcessor();
    });

    logoImage = EditorArt::makeLogo();
    kestrovaIcon = EditorArt::makeReplacementIcon();
    noiseTexture = EditorArt::makeNoiseTile();

    // Under every control: the progress bar lies over the band while a job runs.
    addAndMakeVisible(waveformPanel);
    addChildComponent(waveformPanel.scrollBar);
    // Presses on the band and its scroll bar close open panels too.
    waveformPanel.addMouseListener(this, false);
    // The scroll bar was added to the editor itself rather than to the band, so listening to the
    // band does not cover it.
    waveformPanel.scrollBar.addMouseListener(this, false);

    // Over the band: the progress bar covers it while a job runs.
    addAndMakeVisible(transportBar);
    transportBar.onTransport = [this] { transport->pressed(); };
    transportBar.onCancel = [this] { cancelJob(); };
    transportBar.onLoad = [this] {
        if (standalone)
            dialogs.chooseAudioFile();
    };
    transportBar.onExport = [this] {
        if (standalone)
            dialogs.chooseExportFolder();
    };
    transportBar.onReprocess = [this] { reprocess(); };
    transportBar.onModeChosen = [this](const juce::String& m) { selectMode(m); };

    transportBar.showMode(audioProcessor.separationMode);
    jobView.restoreProcessed(audioProcessor.audioProcessed.load(), audioProcessor.lastProcessedMode);
    // Reprocessing is offered only when an earlier separation exists and the mode now shown
    // differs from the one it ran in.
    transportBar.reprocessButton.setVisible(jobView.hasProcessedAudio()
                                            && transportBar.modeValueLabel.getText() != jobView.processedMode());

    // Sets stemCount, which buildStrip() reads below to decide which strips are visible.
    updateStemNames();
    updateKnobLabels();

    for (int i = 0; i < numStems; ++i)
        buildStrip(i);
    // The strips exist from here on, so this call is the one that gives them their titles; strips
    // still null are skipped.
    updateKnobLabels();

    // Has to happen before computeWaveform(), which hands this manager to the band to read the
    // input file.
    formatManager.registerBasicFormats();

    auto gear = std::make_unique<juce::DrawablePath>();
    gear->setPath(EditorArt::gearPath());
    gear->setFill(juce::Colour(0xFFD3D3D3));
    // The button takes its own copies of the drawable, so the local one may be destroyed at the
    // end of the constructor.
    settingsButton.setImages(gear.get());
    settingsButton.onClick = [this] { showSettingsPage(); };
    addAndMakeVisible(settingsButton);

    setWantsKeyboardFocus(true);
    transportBar.progressBar.setVisible(false);

    // Size last: every control the layout places exists now.
    setResizable(true, true);
    // The width may run from 560 to 1200 pixels; the height limits use the same factors on the
    // base height.
    setResizeLimits(
        (int) (layout::smallestScale * (float) layout::baseWidth), (int) (layout::smallestScale * (float) baseHeight),
        (int) (layout::largestScale * (float) layout::baseWidth), (int) (layout::largestScale * (float) baseHeight));
    // Holds the ratio for resizes that go through the constrainer. Sizes set in another way are
    // corrected in resized().
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio(aspectRatio);
    setSize(layout::baseWidth, baseHeight);
    // setSize() lays out only when the size changes; this call does so in either case.
    resized();
    repaint();
    customPrintf("Initialized PexoraAudioProcessorEditor\n");

    startTimer(timerIntervalMs);
    // Only queues the change, so the controls are enabled after the constructor has returned.
    enableControls(true);

    // The stems belong to the processor, so a window opened again may find them loaded already and
    // has to draw their waveform itself.
    if (audioProcessor.stemsLoaded.load())
    {
        computeWaveform();
        enableControls(true);
        transportBar.progressBar.setVisible(false);
        repaint();
    }
}

PexoraAudioProcessorEditor::~PexoraAudioProcessorEditor()
{
    // Set first, because timerCallback() and the transport's callback read it to learn that the
    // window is going away.
    shuttingDown = true;
    stopTimer();

    // Nothing this window started may outlive it.
    updateChecker.stop();
    if (jobClient != nullptr)
        jobClient->teardown();
    // The client goes before the transport: it works through jobView, which holds a reference to
    // the transport.
    jobClient.reset();
    settingsComponent.reset();
    transport.reset();

    audioProcessor.removeChangeListener(this);
    waveformPanel.removeMouseListener(this);
    waveformPanel.scrollBar.removeMouseListener(this);

    // A look-and-feel object must no longer be in use by a component when it is destroyed.
    settingsButton.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);

    // Released here, while the look-and-feel, font and icon passed to the strips still exist as
    // members.
    for (auto& strip : stemStrips)
        strip.reset();
}

juce::PropertiesFile* PexoraAudioProcessorEditor::settings()
{
    return audioProcessor.userSettings().file();
}

void PexoraAudioProcessorEditor::buildStrip(int i)
{
    // The processor may hold fewer stem chains than there are strips; a strip beyond them gets a
    // null pointer.
    StemProcessor* stem = i < audioProcessor.stemProcessors.size() ? audioProcessor.stemProcessors[i] : nullptr;
    // The knob mode is read once, with 2 as the fallback, and later changes arrive through the
    // settings page's callback. The folder is passed as a function instead, so each call reads the
    // current setting.
    StemStrip::Setup setup { audioProcessor.parameterTree,
                             panelLookAndFeel,
                             panelFont,
                             standalone,
                             settings() != nullptr ? settings()->getIntValue("knobMode", 2) : 2,
                             kestrovaIcon,
                             [this] {
                                 return settings() != nullptr ? settings()->getValue("DefaultVEKFolder", {})
                                                              : juce::String();
                             },
                             audioProcessor.userSettings(),
                             stem };
    auto& strip = stemStrips[(size_t) i];
    strip = std::make_unique<StemStrip>(i, std::move(setup));
    addChildComponent(*strip);
    // A strip is built for every index up to numStems, but only the first stemCount are shown, as
    // updateComponentVisibility() can show or hide them later.
    strip->setVisible(i < stemCount);
    // The panels become children of the editor rather than of the strip, so they are not clipped
    // to the strip's column.
    strip->addPanelsTo(*this);
    strip->onPanelButton = [this](juce::Component* panel) { stripButtonClicked(panel); };
    if (standalone)
    {
        // Only the standalone window feeds these atomics; in a host the strips' changes are not
        // connected to them here.
        strip->onGainChanged = [this, i](float gain) { audioProcessor.stemGains[(size_t) i].store(gain); };
        strip->onMuteChanged = [this, i](bool on) { audioProcessor.stemMutes[(size_t) i].store(on); };
        strip->onSoloChanged = [this, i](bool on) { audioProcessor.stemSolos[(size_t) i].store(on); };
    }
}

void PexoraAudioProcessorEditor::stripButtonClicked(juce::Component* panel)
{
    // A null panel does nothing. Otherwise the button toggles its panel, and opening one closes
    // the others first, so one at most stays open through this path.
    if (panel == nullptr)
        return;
    if (panel->isVisible())
        panel->setVisible(false);
    else
    {
        closeAllBoxes();
        panel->setVisible(true);
        panel->toFront(true);
    }
    resized();
}

void PexoraAudioProcessorEditor::closeAllBoxes()
{
    for (auto& strip : stemStrips)
        if (strip != nullptr)
            strip->closePanels();
}

void PexoraAudioProcessorEditor::enableControls(bool enabled)
{
    // The change takes effect in a later message, not before this call returns. Posted calls run
    // in order, so when several are queued the last one decides.
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    juce::MessageManager::callAsync([self, enabled] {
        if (self != nullptr)
            self->applyEnableControls(enabled);
    });
}

void PexoraAudioProcessorEditor::applyEnableControls(bool enabled)
{
    settingsButton.setEnabled(enabled);
    // Enabling the controls is not enough for Export: there must also be stems to write.
    if (standalone)
        transportBar.exportButton.setEnabled(enabled && hasStemsToExport());
    // Bounded by both numbers, since stemCount comes from the list of names and numStems is the
    // number of strips.
    for (int i = 0; i < stemCount && i < numStems; ++i)
        stemStrips[(size_t) i]->setControlsEnabled(enabled);
    if (!enabled)
        closeAllBoxes();
    transportBar.loadButton.setEnabled(enabled);
}

void PexoraAudioProcessorEditor::updateStemNames()
{
    stemFileNameList = stem_names::fileNames();
    // The count always follows the list; set both together, because layout and visibility go by
    // the count and the titles by the list.
    stemCount = stemFileNameList.size();
}

void PexoraAudioProcessorEditor::updateKnobLabels()
{
    // Also called before the strips are built, hence the null test. Strips beyond the list keep a
    // title in a fully transparent colour.
    for (int i = 0; i < numStems; ++i)
        if (stemStrips[(size_t) i] != nullptr)
            stemStrips[(size_t) i]->setTitle(stem_names::titles[i], i < stemFileNameList.size()
                                                                        ? juce::Colours::white
                                                                        : juce::Colours::white.withAlpha(0.0f));
}

void PexoraAudioProcessorEditor::updateComponentVisibility()
{
    // The settings page counts too: while it is open a change from the processor must not bring
    // the strips back over it.
    for (int i = 0; i < numStems; ++i)
        if (stemStrips[(size_t) i] != nullptr)
            stemStrips[(size_t) i]->setVisible(i < stemCount && !settingsVisible);
    resized();
}

void PexoraAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // Posted rather than handled in place, so the update is dropped if the window is deleted
    // before it runs.
    if (source != &audioProcessor)
        return;
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->updateUIFromProcessor();
    });
}

void PexoraAudioProcessorEditor::updateUIFromProcessor()
{
    // The order matters: the names set stemCount, which the visibility, the layout and the loop
    // below rely on.
    updateStemNames();
    updateKnobLabels();
    updateComponentVisibility();

    // Both wrappers restore the stem chains' switches, so both show them;
    // the switches hold whether or not stems are loaded yet.
    const int strips = juce::jmin(stemCount, numStems);
    for (int i = 0; i < strips; ++i)
    {
        // A parameter missing from the tree gives a null pointer, and the knob then shows 1.0.
        auto* gain = audioProcessor.parameterTree.getRawParameterValue(stemId("gain", i));
        auto& strip = *stemStrips[(size_t) i];
        // No notification, as this only shows the processor's value and must not be taken for a
        // move by the user.
        strip.gainKnob.setValue(gain != nullptr ? gain->load() : 1.0, juce::dontSendNotification);
        strip.showStemProcessorState();
    }
    enableControls(true);
    repaint();
}

//==============================================================================
void PexoraAudioProcessorEditor::resized()
{
    const int W = getWidth(), h = getHeight();
    // Leaves before the divisions below, where a height of zero would spoil the ratio.
    if (W <= 0 || h <= 0)
        return;
    const float H = (float) W / (float) layout::baseWidth;

    // The size is kept in the processor, which still has it after the window is gone.
    if (W != audioProcessor.editorWidth || h != audioProcessor.editorHeight)
    {
        audioProcessor.editorWidth = W;
        audioProcessor.editorHeight = h;
    }

    const float ratio = (float) W / (float) h;
    // Sizes off the ratio are cut down, never enlarged. In a host the ratio is 800 / 630, about
    // 1.270: at 900 x 700 it is 1.286, too wide by more than 0.01, so the width becomes (int) (700
    // x 1.270) = 888. setSize() then calls resized() again, and that inner call does the layout,
    // which is why this one returns.
    if (std::abs(ratio - aspectRatio) > layout::aspectTolerance)
    {
        const int tw = ratio > aspectRatio ? (int) ((float) h * aspectRatio) : W;
        const int th = ratio > aspectRatio ? h : (int) ((float) W / aspectRatio);
        if (tw != W || th != h)
        {
            setSize(tw, th);
            return;
        }
    }

    auto sc = [H](float v) { return (int) (v * H); };
    transportBar.layout(W, H);
    layoutStrips(H);

    // The button's bounds are relative to the bar, so the bar's position is added to get editor
    // coordinates. The bar must be laid out first, since the band below is placed from this
    // rectangle.
    const auto t = transportBar.transportButton.getBounds() + transportBar.getPosition();

    const int c = sc(layout::settingsButtonSize);
    const int margin = sc(layout::settingsButtonMargin);
    // The resize corner's 18 pixels are not scaled. At 800 x 630 the button lies at x = 800 - 25 -
    // 10 - 18 = 747 and y = 630 - 25 - 10 = 595.
    settingsButton.setBounds(W - c - margin - layout::resizeCornerPixels, h - c - margin, c, c);

    // The length of each stem's display history grows with the window: 178 points at the base
    // width, 267 at 1200.
    for (int i = 0; i < audioProcessor.stemProcessors.size(); ++i)
        audioProcessor.stemProcessors[i]->setWaveformBufferSize(sc(layout::stemHistoryPoints));

    waveformPanel.setBand(t, W, h, H);

    if (settingsComponent != nullptr)
        settingsComponent->setBounds(getLocalBounds());
}

void PexoraAudioProcessorEditor::layoutStrips(float H)
{
    const int L = stemCount;
    // Avoids dividing by zero below when there are no stems.
    if (L <= 0)
        return;
    const int W = getWidth();
    StemStrip::Layout strip;
    strip.unitScale = H;
    strip.windowScale = WaveformView::windowScale(W, getHeight());
    strip.knobRow = standalone ? layout::standaloneKnobRow : layout::hostKnobRow;
    const int q = layout::knobColumnWidth;
    // The column pitch in base units. At width 800 with six stems it is 750 / 6 = 125, so mute
    // starts at (125 - 105) / 2 + 33 = 43 and solo at 97. With eight it is 93, the centring term
    // becomes -6, and column drops from 105 to 93.
    const int O = (int) (((float) W - (float) layout::stripsSideMargin) / H / (float) L);
    strip.muteX = (O - q) / 2 + layout::muteOffset;
    strip.soloX = (O - q) / 2 + layout::soloOffset;
    // Narrow windows put the columns closer than a knob is wide; the
    // knobs then give way rather than overlap.
    strip.column = juce::jmin(q, O);
    strip.buttonWidth = layout::panelButtonWidth;
    // One Layout is reused for all strips; only the mute and solo positions move, by one pitch a
    // strip.
    for (int i = 0; i < L && i < numStems; ++i, strip.muteX += O, strip.soloX += O)
    {
        stemStrips[(size_t) i]->layout(strip);
        stemStrips[(size_t) i]->placePanels(W);
    }
}

void PexoraAudioProcessorEditor::paint(juce::Graphics& g)
{
    const int W = getWidth(), h = getHeight();
    // The logo follows windowScale(), which takes the height into account as well, not the plain
    // width factor used by resized().
    const float R = WaveformView::windowScale(W, h);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF0C72E6), 0.0f, 0.0f, juce::Colour(0xFF0154AF), (float) W,
                                           (float) h, false));
    g.fillAll();

    g.setOpacity(0.3f);
    g.setTiledImageFill(noiseTexture, 0, 0, 0.3f);
    g.fillAll();
    // The opacity set for the noise would otherwise carry over to whatever is drawn next.
    g.setOpacity(1.0f);

    if (!settingsVisible && logoImage.isValid())
    {
        const juce::Rectangle<float> box(0.0f, (float) (int) ((float) layout::logoTop * R),
                                         (float) (int) ((float) layout::logoWidth * R),
                                         (float) (int) ((float) layout::logoHeight * R));
        g.setOpacity(1.0f);
        // onlyReduceInSize keeps a logo smaller than the box at its own size instead of stretching
        // it.
        g.drawImage(logoImage, box, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
}

//==============================================================================
void PexoraAudioProcessorEditor::computeWaveform()
{
    waveformPanel.loadOverview(formatManager, audioProcessor.inputAudioFile);
}

void PexoraAudioProcessorEditor::mouseDown(const juce::MouseEvent& e)
{
    // The editor also listens to the band and its scroll bar, whose events carry their own
    // coordinates; they are converted before being compared with the panels.
    const auto pos = e.getEventRelativeTo(this).getPosition();
    bool insidePanel = false;
    for (auto& strip : stemStrips)
        insidePanel = insidePanel || (strip != nullptr && strip->panelContains(pos));
    if (!insidePanel)
    {
        closeAllBoxes();
        // Lays the window out again now that the panels are closed; a press inside an open panel
        // skips both steps.
        resized();
    }
}

void PexoraAudioProcessorEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Converted because the event's position may be relative to a child that passed it up.
    waveformPanel.zoomAt(e.getEventRelativeTo(this).position, wheel.deltaY);
}

//==============================================================================
void PexoraAudioProcessorEditor::timerCallback()
{
    // A last guard for the time in which the destructor is running.
    if (shuttingDown)
        return;
    if (jobView.isProcessing())
        transportBar.progressBar.repaint();
    transport->tick();
    // Repaints the whole window at each step, about 20 times a second at a 50 ms interval.
    repaint();
}

void PexoraAudioProcessorEditor::updateMeters(bool playing)
{
    auto& peaks = audioProcessor.stemPeaks;
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        // While playing, the meter takes the peak as it is; once stopped, it fades from the last
        // level by a fixed factor a call.
        if (playing)
            meterLevels[i] = i < (int) peaks.size() ? peaks[(size_t) i].load() : 0.0f;
        else
        {
            meterLevels[i] *= meterDecay;
            if (meterLevels[i] < meterFloor)
                meterLevels[i] = 0.0f;
        }
    }
    // Cleared after being read, so the next call sees only peaks stored since. All entries are
    // cleared, including those with no visible strip.
    if (playing)
        for (auto& peak : peaks)
            peak.store(0.0f);

    for (int i = 0; i < stemCount && i < numStems; ++i)
        stemStrips[(size_t) i]->showLevel(meterLevels[i]);
}

void PexoraAudioProcessorEditor::silenceMeters()
{
    for (int i = 0; i < numStems; ++i)
    {
        // Drops the stored level at once, so a later updateMeters() while stopped has nothing left
        // to fade.
        meterLevels[i] = 0.0f;
        stemStrips[(size_t) i]->decayLevel();
    }
}

//==============================================================================
void PexoraAudioProcessorEditor::cancelJob()
{
    if (jobClient != nullptr)
        jobClient->requestCancel();
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    // Posted after requestCancel(), so it runs behind any enableControls() already in the queue
    // and the Load button ends up disabled until the next change.
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->transportBar.loadButton.setEnabled(false);
    });
}

void PexoraAudioProcessorEditor::reprocess()
{
    // A second job must not start over a running one; without a client there is nothing to start.
    if (jobClient == nullptr || jobView.isProcessing())
        return;
    // The job's input still lies in the input folder: run the job on it again.
    const auto inputs = audioProcessor.inputFolder.findChildFiles(juce::File::findFiles, false);
    if (inputs.isEmpty())
        return;
    transportBar.progressValue = 0.0;
    waveformPanel.setReady(false);
    jobClient->startRecordedJob();
    transportBar.reprocessButton.setVisible(false);
}

bool PexoraAudioProcessorEditor::hasStemsToExport() const
{
    // A project restored without its stem files (e.g. saved while the next
    // file was separating) has nothing to export.
    return audioProcessor.stemsLoaded.load() && audioProcessor.longestStemLength.load() > 0;
}

bool PexoraAudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return standalone && EditorDialogs::isAudioFileDrop(files);
}

void PexoraAudioProcessorEditor::filesDropped(const juce::StringArray& files, int, int)
{
    // The test is repeated here, and it also guarantees that files holds exactly one entry for
    // files[0] below.
    if (!isInterestedInFileDrag(files))
        return;
    dialogs.audioFileDropped(juce::File(files[0]));
}

bool PexoraAudioProcessorEditor::keyPressed(const juce::KeyPress& key)
{
    // Only the plain space bar in the standalone window is taken. For other keys, or in a host,
    // false leaves the key to be handled elsewhere.
    if (standalone && key.getKeyCode() == juce::KeyPress::spaceKey && !key.getModifiers().isAnyModifierKeyDown())
    {
        transport->pressed();
        return true;
    }
    return false;
}

void PexoraAudioProcessorEditor::selectMode(const juce::String& m)
{
    // Read before the label changes, as it is needed below to tell a real change of mode from
    // choosing the same one again.
    const auto previous = transportBar.modeValueLabel.getText();
    transportBar.modeValueLabel.setText(m, juce::dontSendNotification);
    audioProcessor.separationMode = transportBar.modeValueLabel.getText();
    if (m != previous)
    {
        updateStemNames();
        updateKnobLabels();
        updateComponentVisibility();
        // Choosing the mode the stems were made in hides the button again, since a new run would
        // repeat that separation.
        transportBar.reprocessButton.setVisible(jobView.hasProcessedAudio() && m != jobView.processedMode());
    }
    else
        transportBar.reprocessButton.setVisible(false);
    repaint();
    transportBar.hideModeDropdown();
}

//==============================================================================
void PexoraAudioProcessorEditor::showSettingsPage()
{
    // hideSettingsPage() gives the page up, so each opening builds a new one from the current
    // settings; a call while it is open keeps the existing page.
    if (settingsComponent == nullptr)
    {
        settingsComponent =
            createSettingsPage({ audioProcessor.userSettings(), audioProcessor.projectFolders(), updateChecker,
                                 panelFont, standalone, stemFormatIndex, [this] { hideSettingsPage(); },
                                 [this](int mode) {
                                     for (auto& strip : stemStrips)
                                         strip->setKnobMode(mode);
                                     repaint();
                                 },
                                 [this](int index) { stemFormatIndex = index; } });
        addAndMakeVisible(*settingsComponent);
        settingsComponent->setBounds(getLocalBounds());
        settingsComponent->toFront(false);
    }

    // The page paints nothing itself; the mode row would show through it.
    if (!settingsVisible)
        reprocessWasVisible = transportBar.reprocessButton.isVisible();
    // The button's visibility was saved above, before this call covers it, and only when the page
    // was not yet open; a repeated call would save the covered state.
    transportBar.setCoveredBySettings(true, false);
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        stemStrips[(size_t) i]->setVisible(false);
        stemStrips[(size_t) i]->closePanels();
    }
    settingsVisible = true;
    waveformPanel.setVisible(false);
    // Called after the band has been hidden, as hiding the band does not hide the scroll bar,
    // which is a child of the editor.
    waveformPanel.updateScrollBar();
    repaint();
}

void PexoraAudioProcessorEditor::hideSettingsPage()
{
    if (settingsComponent != nullptr)
    {
        settingsComponent->setVisible(false);
        removeChildComponent(settingsComponent.get());
        // Called from the page's own button: delete it once that call is done.
        auto page = std::shared_ptr<SettingsComponent>(settingsComponent.release());
        // The queued lambda holds the last reference once this method returns, so the page is
        // destroyed along with that message.
        juce::MessageManager::callAsync([page] {});
    }
    // Uses settingsVisible before it is cleared below: the reprocess button comes back only if the
    // page was really open and had covered it.
    transportBar.setCoveredBySettings(false, reprocessWasVisible && settingsVisible);
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        stemStrips[(size_t) i]->setVisible(true);
        stemStrips[(size_t) i]->closePanels();
    }
    settingsVisible = false;
    waveformPanel.setVisible(true);
    waveformPanel.updateScrollBar();
    repaint();
}
