#include "editor/PexoraAudioProcessorEditor.h"

#include "editor/look/EditorArt.h"
#include "editor/settings/SettingsPageWiring.h"
#include "editor/waveform/WaveformView.h"
#include "platform/RegularFileInputStream.h"
#include "processor/PexoraAudioProcessor.h"

namespace
{
const char* const stemTitles[] = { "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash", "Other" };

juce::String stemId(const char* base, int i)
{
    return juce::String(base) + juce::String(i);
}
} // namespace

PexoraAudioProcessorEditor::PexoraAudioProcessorEditor(PexoraAudioProcessor& p)
    : juce::AudioProcessorEditor(p), audioProcessor(p),
      standalone(p.wrapperType == juce::AudioProcessor::wrapperType_Standalone),
      panelFont(juce::Font::getDefaultSansSerifFontName(), "Regular", 15.0f), mainLookAndFeel(panelFont),
      panelLookAndFeel(panelFont),
      waveformPanel(standalone, { p.liveInputFifo, p.liveInputBuffer, p.isRecording }, mainLookAndFeel),
      transportBar(standalone, mainLookAndFeel, panelFont),
      jobTarget({ p, p.projectFolders(), p.stemPlayer(), p.inputRecorder(), p.hostState() })
{
    // The wrong-installer check of the Apple build has no counterpart here:
    // there is only one build for this platform.
    baseHeight = standalone ? 676 : 630;
    aspectRatio = (float) baseWidth / (float) baseHeight;
    audioProcessor.editorWidth = baseWidth;
    audioProcessor.editorHeight = baseHeight;

    if (auto* s = settings())
        stemFormatIndex = s->getIntValue("stemFileFormat", 0);

    wasRecording = audioProcessor.isRecording.load();

    jobClient = std::make_unique<JobClient>(jobTarget, *this);
    if (standalone)
    {
        standaloneTransport = std::make_unique<StandaloneTransport>(audioProcessor);
        const juce::ScopedLock lock(audioProcessor.getCallbackLock());
        audioProcessor.setPlayHead(standaloneTransport.get());
    }

    audioProcessor.addChangeListener(this);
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
    waveformPanel.scrollBar.addMouseListener(this, false);
    waveformPanel.onSeek = [this](int sample) {
        if (standaloneTransport != nullptr)
            standaloneTransport->setPosition(sample);
    };

    // Over the band: the progress bar covers it while a job runs.
    addAndMakeVisible(transportBar);
    transportBar.onTransport = [this] { playAudio(); };
    transportBar.onCancel = [this] { cancelJob(); };
    transportBar.onLoad = [this] { chooseFile(); };
    transportBar.onExport = [this] { exportAudio(); };
    transportBar.onReprocess = [this] { reprocess(); };
    transportBar.onModeChosen = [this](const juce::String& m) { selectMode(m); };

    transportBar.showMode(audioProcessor.separationMode);
    processedMode = audioProcessor.lastProcessedMode;
    hasProcessedAudio = audioProcessor.audioProcessed.load();
    transportBar.reprocessButton.setVisible(hasProcessedAudio
                                            && transportBar.modeValueLabel.getText() != processedMode);

    updateStemNames();
    updateKnobLabels();
    stemCount = stemFileNameList.size();

    for (int i = 0; i < numStems; ++i)
        buildStrip(i);
    updateKnobLabels();

    formatManager.registerBasicFormats();

    auto gear = std::make_unique<juce::DrawablePath>();
    gear->setPath(EditorArt::gearPath());
    gear->setFill(juce::Colour(0xFFD3D3D3));
    settingsButton.setImages(gear.get());
    settingsButton.onClick = [this] { showSettingsPage(); };
    addAndMakeVisible(settingsButton);

    setWantsKeyboardFocus(true);
    isProcessing = false;
    transportBar.progressBar.setVisible(false);

    // Size last: every control the layout places exists now.
    setResizable(true, true);
    setResizeLimits((int) (0.7f * (float) baseWidth), (int) (0.7f * (float) baseHeight),
                    (int) (1.5f * (float) baseWidth), (int) (1.5f * (float) baseHeight));
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio(aspectRatio);
    setSize(baseWidth, baseHeight);
    settingsButton.setBounds(getWidth() - 50, getHeight() - 50, 40, 40);
    resized();
    repaint();
    customPrintf("Initialized PexoraAudioProcessorEditor\n");

    startTimer(50);
    enableControls(true);

    if (audioProcessor.stemsLoaded.load())
    {
        computeWaveform();
        enableControls(true);
        isProcessing = false;
        transportBar.progressBar.setVisible(false);
        repaint();
    }
}

PexoraAudioProcessorEditor::~PexoraAudioProcessorEditor()
{
    shuttingDown = true;
    stopTimer();

    // Nothing this window started may outlive it.
    updateChecker.stop();
    if (jobClient != nullptr)
        jobClient->teardown();
    jobClient.reset();
    settingsComponent.reset();

    if (standaloneTransport != nullptr)
    {
        const juce::ScopedLock lock(audioProcessor.getCallbackLock());
        if (audioProcessor.getPlayHead() == standaloneTransport.get())
            audioProcessor.setPlayHead(nullptr);
    }

    audioProcessor.removeChangeListener(this);
    waveformPanel.removeMouseListener(this);
    waveformPanel.scrollBar.removeMouseListener(this);

    settingsButton.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);

    for (auto& strip : stemStrips)
        strip.reset();
}

juce::PropertiesFile* PexoraAudioProcessorEditor::settings()
{
    return audioProcessor.appProperties.getUserSettings();
}

void PexoraAudioProcessorEditor::buildStrip(int i)
{
    StemProcessor* stem = i < audioProcessor.stemProcessors.size() ? audioProcessor.stemProcessors[i] : nullptr;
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
                             audioProcessor,
                             stem };
    auto& strip = stemStrips[(size_t) i];
    strip = std::make_unique<StemStrip>(i, std::move(setup));
    addChildComponent(*strip);
    strip->setVisible(i < stemCount);
    strip->addPanelsTo(*this);
    strip->onPanelButton = [this](juce::Component* panel) { stripButtonClicked(panel); };
    if (standalone)
    {
        strip->onGainChanged = [this, i](float gain) { audioProcessor.stemGains[(size_t) i].store(gain); };
        strip->onMuteChanged = [this, i](bool on) { audioProcessor.stemMutes[(size_t) i].store(on); };
        strip->onSoloChanged = [this, i](bool on) { audioProcessor.stemSolos[(size_t) i].store(on); };
    }
}

void PexoraAudioProcessorEditor::stripButtonClicked(juce::Component* panel)
{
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
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    juce::MessageManager::callAsync([self, enabled] {
        if (self != nullptr)
            self->applyEnableControls(enabled);
    });
}

void PexoraAudioProcessorEditor::applyEnableControls(bool enabled)
{
    settingsButton.setEnabled(enabled);
    if (standalone)
        transportBar.exportButton.setEnabled(enabled && hasStemsToExport());
    for (int i = 0; i < stemCount && i < numStems; ++i)
        stemStrips[(size_t) i]->setControlsEnabled(enabled);
    if (!enabled)
        closeAllBoxes();
    transportBar.loadButton.setEnabled(enabled);
}

void PexoraAudioProcessorEditor::updateStemNames()
{
    stemFileNameList.clear();
    try
    {
        stemFileNameList.addArray({ "kick", "snare", "hh", "toms", "ride", "crash", "other" });
        stemCount = stemFileNameList.size();
    }
    catch (const std::exception& e)
    {
        customPrintf("Error in updateStemNames: %s", e.what());
        stemFileNameList.clear();
        stemCount = 0;
    }
}

void PexoraAudioProcessorEditor::updateKnobLabels()
{
    for (int i = 0; i < numStems; ++i)
        if (stemStrips[(size_t) i] != nullptr)
            stemStrips[(size_t) i]->setTitle(stemTitles[i], i < stemFileNameList.size()
                                                                ? juce::Colours::white
                                                                : juce::Colours::white.withAlpha(0.0f));
}

void PexoraAudioProcessorEditor::updateComponentVisibility()
{
    for (int i = 0; i < numStems; ++i)
        if (stemStrips[(size_t) i] != nullptr)
            stemStrips[(size_t) i]->setVisible(i < stemCount && !settingsVisible);
    resized();
}

void PexoraAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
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
    updateStemNames();
    updateKnobLabels();
    updateComponentVisibility();

    // Both wrappers restore the stem chains' switches, so both show them.
    {
        // The switches hold whether or not stems are loaded yet.
        const int strips = juce::jmin(stemCount, numStems);
        for (int i = 0; i < strips; ++i)
        {
            auto* gain = audioProcessor.parameterTree.getRawParameterValue(stemId("gain", i));
            auto& strip = *stemStrips[(size_t) i];
            strip.gainKnob.setValue(gain != nullptr ? gain->load() : 1.0, juce::dontSendNotification);
            strip.showStemProcessorState();
        }
    }
    enableControls(true);
    repaint();
}

//==============================================================================
void PexoraAudioProcessorEditor::resized()
{
    const int W = getWidth(), h = getHeight();
    if (W <= 0 || h <= 0)
        return;
    const float H = (float) W / (float) baseWidth;

    if (W != audioProcessor.editorWidth || h != audioProcessor.editorHeight)
    {
        audioProcessor.editorWidth = W;
        audioProcessor.editorHeight = h;
    }

    const float ratio = (float) W / (float) h;
    if (std::abs(ratio - aspectRatio) > 0.01f)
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

    const auto t = transportBar.transportButton.getBounds() + transportBar.getPosition();

    // Left of the framework's resize corner, which would take its clicks.
    const int c = sc(25);
    constexpr int resizeCorner = 18;
    settingsButton.setBounds(W - c - sc(10) - resizeCorner, h - c - sc(10), c, c);

    for (int i = 0; i < audioProcessor.stemProcessors.size(); ++i)
        audioProcessor.stemProcessors[i]->setWaveformBufferSize(sc(178));

    waveformPanel.setBand(t, W, h, H);

    if (settingsComponent != nullptr)
        settingsComponent->setBounds(getLocalBounds());
}

void PexoraAudioProcessorEditor::layoutStrips(float H)
{
    const int L = stemCount;
    if (L <= 0)
        return;
    const int W = getWidth();
    StemStrip::Layout layout;
    layout.unitScale = H;
    layout.windowScale = WaveformView::windowScale(W, getHeight());
    layout.knobRow = standalone ? 495 : 429;
    const int q = 105;
    const int O = (int) (((float) W - 50.0f) / H / (float) L);
    layout.muteX = (O - q) / 2 + 33;
    layout.soloX = (O - q) / 2 + 87;
    // Narrow windows put the columns closer than a knob is wide; the
    // knobs then give way rather than overlap.
    layout.column = juce::jmin(q, O);
    layout.buttonWidth = 89;
    for (int i = 0; i < L && i < numStems; ++i, layout.muteX += O, layout.soloX += O)
    {
        stemStrips[(size_t) i]->layout(layout);
        stemStrips[(size_t) i]->placePanels(W);
    }
}

void PexoraAudioProcessorEditor::paint(juce::Graphics& g)
{
    const int W = getWidth(), h = getHeight();
    const float R = WaveformView::windowScale(W, h);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF0C72E6), 0.0f, 0.0f, juce::Colour(0xFF0154AF), (float) W,
                                           (float) h, false));
    g.fillAll();

    g.setOpacity(0.3f);
    g.setTiledImageFill(noiseTexture, 0, 0, 0.3f);
    g.fillAll();
    g.setOpacity(1.0f);

    if (!settingsVisible && logoImage.isValid())
    {
        const juce::Rectangle<float> box(0.0f, (float) (int) (25.0f * R), (float) (int) (180.0f * R),
                                         (float) (int) (72.0f * R));
        g.setOpacity(1.0f);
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
    const auto pos = e.getEventRelativeTo(this).getPosition();
    bool insidePanel = false;
    for (auto& strip : stemStrips)
        insidePanel = insidePanel || (strip != nullptr && strip->panelContains(pos));
    if (!insidePanel)
    {
        closeAllBoxes();
        resized();
    }
}

void PexoraAudioProcessorEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    waveformPanel.zoomAt(e.getEventRelativeTo(this).position, wheel.deltaY);
}

//==============================================================================
void PexoraAudioProcessorEditor::timerCallback()
{
    if (shuttingDown)
        return;
    if (isProcessing)
        transportBar.progressBar.repaint();

    if (!standalone)
    {
        const bool recording = audioProcessor.isRecording.load();
        const bool playing = audioProcessor.isPlaying.load();

        if (recordArmed && !recording)
        {
            blinkCounter = (blinkCounter + 1) % blinkPeriod;
            transportBar.transportButton.recordActive = blinkCounter < blinkPeriod / 2;
            if (transportBar.transportButton.recordActive)
                transportBar.transportButton.setToggleState(true, juce::dontSendNotification);
            transportBar.transportButton.repaint();
        }
        else if (recording)
        {
            transportBar.transportButton.recordActive = true;
            transportBar.transportButton.setToggleState(true, juce::dontSendNotification);
            transportBar.transportButton.repaint();
        }

        if (!recording && wasRecording)
            endOfRecording();

        if (recording)
            waveformPanel.readLiveInput();
        wasRecording = recording;

        const auto pos = audioProcessor.currentHostPosition.load();
        const auto s = audioProcessor.recordingStartSample.load();
        const auto n = audioProcessor.longestStemLength.load();
        waveformPanel.setPlayhead(
            (pos >= s && pos < s + n) ? (int) std::min<juce::int64>(pos - s, std::numeric_limits<int>::max()) : -1);

        updateMeters(playing);
    }
    else if (standaloneTransport != nullptr)
    {
        waveformPanel.setPlayhead((int) standaloneTransport->getPositionInSamples());
        checkOutputDeviceRuns();
        const bool playing = standaloneTransport->isPlaying();
        transportBar.transportButton.playActive = playing;
        transportBar.transportButton.repaint();
        if (playing)
        {
            waveformPanel.followPlayhead();
            updateMeters(true);
        }
        else
        {
            for (int i = 0; i < numStems; ++i)
            {
                meterLevels[i] = 0.0f;
                stemStrips[(size_t) i]->decayLevel();
            }
        }
        const int loopStart = waveformPanel.loopStartIfPastSelection();
        if (loopStart >= 0)
        {
            waveformPanel.setPlayhead(loopStart);
            standaloneTransport->setPosition(loopStart);
        }
    }
    repaint();
}

void PexoraAudioProcessorEditor::endOfRecording()
{
    wasRecording = false;
    transportBar.transportButton.recordActive = false;
    transportBar.transportButton.repaint();
    transportBar.transportButton.setToggleState(false, juce::dontSendNotification);
    recordArmed = false;
    transportBar.progressValue = 0.0;
    waveformPanel.setReady(false);
    repaint();
    if (!shuttingDown && jobClient != nullptr)
        jobClient->startRecordedJob();
}

void PexoraAudioProcessorEditor::updateMeters(bool playing)
{
    auto& peaks = audioProcessor.stemPeaks;
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        if (playing)
            meterLevels[i] = i < (int) peaks.size() ? peaks[(size_t) i].load() : 0.0f;
        else
        {
            meterLevels[i] *= 0.8912509f;
            if (meterLevels[i] < 0.1f)
                meterLevels[i] = 0.0f;
        }
    }
    if (playing)
        for (auto& peak : peaks)
            peak.store(0.0f);

    for (int i = 0; i < stemCount && i < numStems; ++i)
        stemStrips[(size_t) i]->showLevel(meterLevels[i]);
}

//==============================================================================
void PexoraAudioProcessorEditor::playAudio()
{
    if (standalone)
    {
        if (standaloneTransport == nullptr)
            return;
        if (standaloneTransport->isPlaying())
        {
            standaloneTransport->stop();
            transportBar.transportButton.setToggleState(false, juce::dontSendNotification);
            if (settings() != nullptr && settings()->getBoolValue("returnToZero", false))
                standaloneTransport->setPosition(waveformPanel.returnPosition());
        }
        else if (audioProcessor.stemsLoaded.load())
        {
            // The processor plays the transport's position less the latency and
            // its chains delay by the latency again: the last stem sample comes
            // out twice the latency after the stems' length.
            const auto end =
                audioProcessor.longestStemLength.load() + 2 * (juce::int64) audioProcessor.getLatencySamples();
            if (standaloneTransport->getPositionInSamples() >= end)
                standaloneTransport->setPosition(0);
            audioProcessor.recordingStartSample.store(0);
            standaloneTransport->setEnd(end);
            standaloneTransport->play();
            transportBar.transportButton.setToggleState(true, juce::dontSendNotification);
            playStartPosition = standaloneTransport->getPositionInSamples();
            playWaitTicks = 0;
        }
        return;
    }

    if (audioProcessor.isRecording.load())
    {
        // Ends the recording with its last block; the file is complete.
        audioProcessor.setRecordReady(false, juce::File());
        transportBar.transportButton.recordActive = false;
        transportBar.transportButton.setToggleState(false, juce::dontSendNotification);
        recordArmed = false;
        audioProcessor.wasPlaying = false;
        audioProcessor.isPlaying.store(false);
        enableControls(true);
    }
    else if (!recordArmed)
    {
        audioProcessor.create_audio_folder();
        if (jobClient != nullptr)
            jobClient->allowCancel();
        waveformPanel.restartAt(0);
        if (jobClient != nullptr && (!jobClient->clearTempInputDirectory() || !jobClient->clearOutputDirectory()))
        {
            showAlert("Recording", "The project's folders are not the plug-in's own; nothing was deleted or recorded.");
            return;
        }
        audioProcessor.stemsLoaded.store(false);
        if (!audioProcessor.setRecordReady(true, audioProcessor.inputFolder.getChildFile("input.flac")))
        {
            // The processor has told the user why; the window stays idle.
            enableControls(true);
            return;
        }
        recordArmed = true;
        blinkCounter = 0;
        transportBar.transportButton.recordActive = true;
        transportBar.transportButton.setToggleState(true, juce::dontSendNotification);
        waveformPanel.clearLive();
        enableControls(false);
        repaint();
    }
    else
    {
        recordArmed = false;
        audioProcessor.setRecordReady(false, juce::File());
        transportBar.transportButton.recordActive = false;
        transportBar.transportButton.setToggleState(false, juce::dontSendNotification);
        enableControls(true);
    }
}

void PexoraAudioProcessorEditor::cancelJob()
{
    if (jobClient != nullptr)
        jobClient->requestCancel();
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->transportBar.loadButton.setEnabled(false);
    });
}

void PexoraAudioProcessorEditor::reprocess()
{
    if (jobClient == nullptr || isProcessing)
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

void PexoraAudioProcessorEditor::chooseFile()
{
    if (!standalone || jobClient == nullptr)
        return;
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    const auto start = settings() != nullptr ? settings()->getValue("lastUsedImportDirectory", home) : home;
    fileChooser = std::make_unique<juce::FileChooser>("Select an audio file...", juce::File(start),
                                                      "*.wav;*.mp3;*.aiff;*.aif;*.flac", true);
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [self](const juce::FileChooser& chooser) {
                                 const auto file = chooser.getResult();
                                 if (self == nullptr || !file.existsAsFile())
                                     return;
                                 if (auto* s = self->settings())
                                 {
                                     s->setValue("lastUsedImportDirectory",
                                                 file.getParentDirectory().getFullPathName());
                                     s->saveIfNeeded();
                                 }
                                 // A loaded file gets the project folders a recording would.
                                 self->audioProcessor.create_audio_folder();
                                 self->jobClient->loadAudioFile(file, true);
                             });
}

void PexoraAudioProcessorEditor::exportAudio()
{
    if (!standalone)
        return;
    if (!hasStemsToExport())
    {
        // Reached only while the button's state lags behind a new load.
        showAlert("Export", "There are no separated stems to export. Load an audio file and let it separate first.");
        return;
    }
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    const auto start = settings() != nullptr ? settings()->getValue("lastUsedExportDirectory", home) : home;
    fileChooser =
        std::make_unique<juce::FileChooser>("Select a folder to export the stems...", juce::File(start), "*", true);
    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [self](const juce::FileChooser& chooser) {
                                 const auto folder = chooser.getResult();
                                 if (self == nullptr || folder.getFullPathName().isEmpty() || !folder.isDirectory())
                                     return;
                                 if (auto* s = self->settings())
                                 {
                                     s->setValue("lastUsedExportDirectory", folder.getFullPathName());
                                     s->saveIfNeeded();
                                 }
                                 if (!self->hasStemsToExport())
                                 {
                                     self->showAlert("Export", "The stems were unloaded before the export could start; "
                                                               "nothing was exported.");
                                     return;
                                 }
                                 self->audioProcessor.exportAudio(folder);
                             });
}

bool PexoraAudioProcessorEditor::hasStemsToExport() const
{
    // A project restored without its stem files (e.g. saved while the next
    // file was separating) has nothing to export.
    return audioProcessor.stemsLoaded.load() && audioProcessor.longestStemLength.load() > 0;
}

bool PexoraAudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (!standalone || files.size() != 1)
        return false;
    const auto ext = juce::File(files[0]).getFileExtension().toLowerCase();
    return ext == ".wav" || ext == ".mp3" || ext == ".aiff" || ext == ".aif" || ext == ".flac";
}

void PexoraAudioProcessorEditor::filesDropped(const juce::StringArray& files, int, int)
{
    if (!standalone || jobClient == nullptr || !isInterestedInFileDrag(files))
        return;
    const juce::File file(files.isEmpty() ? juce::String() : files[0]);
    if (!file.existsAsFile())
        return;
    audioProcessor.create_audio_folder();
    jobClient->loadAudioFileFromFile(file);
}

bool PexoraAudioProcessorEditor::keyPressed(const juce::KeyPress& key)
{
    if (standalone && key.getKeyCode() == juce::KeyPress::spaceKey && !key.getModifiers().isAnyModifierKeyDown())
    {
        playAudio();
        return true;
    }
    return false;
}

void PexoraAudioProcessorEditor::toggleModeDropdown()
{
    transportBar.toggleModeDropdown();
}

void PexoraAudioProcessorEditor::selectMode(const juce::String& m)
{
    const auto previous = transportBar.modeValueLabel.getText();
    transportBar.modeValueLabel.setText(m, juce::dontSendNotification);
    audioProcessor.separationMode = transportBar.modeValueLabel.getText();
    if (m != previous)
    {
        updateStemNames();
        updateKnobLabels();
        updateComponentVisibility();
        transportBar.reprocessButton.setVisible(hasProcessedAudio && m != processedMode);
    }
    else
        transportBar.reprocessButton.setVisible(false);
    repaint();
    transportBar.hideModeDropdown();
}

//==============================================================================
void PexoraAudioProcessorEditor::showSettingsPage()
{
    if (settingsComponent == nullptr)
    {
        settingsComponent = createSettingsPage({ audioProcessor, updateChecker, panelFont, standalone, stemFormatIndex,
                                                 [this] { hideSettingsPage(); },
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
    transportBar.setCoveredBySettings(true, false);
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        stemStrips[(size_t) i]->setVisible(false);
        stemStrips[(size_t) i]->closePanels();
    }
    settingsVisible = true;
    waveformPanel.setVisible(false);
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
        juce::MessageManager::callAsync([page] {});
    }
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

//==============================================================================
void PexoraAudioProcessorEditor::postToMessageThread(std::function<void()> call)
{
    juce::MessageManager::callAsync(std::move(call));
}

void PexoraAudioProcessorEditor::showBusy(bool busy)
{
    isProcessing = busy;
    transportBar.progressBar.setVisible(busy);
    if (busy)
        transportBar.progressBar.setEnabled(true);
    repaint();
}

void PexoraAudioProcessorEditor::showProgress(double value)
{
    transportBar.progressValue = value;
    transportBar.progressBar.repaint();
}

void PexoraAudioProcessorEditor::setProgressBarEnabled(bool enabled)
{
    transportBar.progressBar.setEnabled(enabled);
}

void PexoraAudioProcessorEditor::setTransportEnabled(bool enabled)
{
    transportBar.transportButton.setEnabled(enabled);
}

void PexoraAudioProcessorEditor::resetTransportAfterCancel()
{
    transportBar.transportButton.recordActive = false;
    transportBar.transportButton.setToggleState(false, juce::dontSendNotification);
    recordArmed = false;
    transportBar.transportButton.repaint();
}

void PexoraAudioProcessorEditor::checkOutputDeviceRuns()
{
    // Only an open output device runs the blocks that move the transport.
    if (playWaitTicks < 0 || standaloneTransport == nullptr)
        return;
    if (!standaloneTransport->isPlaying() || standaloneTransport->getPositionInSamples() != playStartPosition)
    {
        playWaitTicks = -1;
        return;
    }
    if (++playWaitTicks < noDeviceTicks)
        return;
    playWaitTicks = -1;
    standaloneTransport->stop();
    transportBar.transportButton.playActive = false;
    transportBar.transportButton.setToggleState(false, juce::dontSendNotification);
    showAlert("No Audio Output", "No audio output device is open, so nothing can be played. Choose an output device "
                                 "in the Options menu's audio settings and press Play again.");
}

void PexoraAudioProcessorEditor::showAlert(const juce::String& title, const juce::String& message)
{
    lastAlertTitle = title;
    lastAlertMessage = message;
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
}

void PexoraAudioProcessorEditor::setWaveformReady(bool ready)
{
    waveformPanel.setReady(ready);
}

void PexoraAudioProcessorEditor::showStemsLoaded(juce::int64 longest, const juce::String& mode)
{
    waveformPanel.setSampleCount(longest);
    processedMode = mode;
    hasProcessedAudio = true;
    transportBar.reprocessButton.setVisible(false);
    if (standalone)
    {
        transportBar.exportButton.setEnabled(true);
        if (standaloneTransport != nullptr)
            standaloneTransport->setPosition(0);
    }
}

void PexoraAudioProcessorEditor::showStemsUnloaded()
{
    waveformPanel.setReady(false);
    if (standalone)
    {
        transportBar.exportButton.setEnabled(false);
        if (standaloneTransport != nullptr)
        {
            standaloneTransport->stop();
            standaloneTransport->setPosition(0);
        }
        transportBar.transportButton.playActive = false;
        transportBar.transportButton.setToggleState(false, juce::dontSendNotification);
    }
    waveformPanel.clearSelection();
    waveformPanel.setPlayhead(-1);
    repaint();
}
