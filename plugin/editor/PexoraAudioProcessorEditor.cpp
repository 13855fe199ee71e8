#include "editor/PexoraAudioProcessorEditor.h"

#include "editor/EditorArt.h"
#include "editor/WaveformView.h"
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
      panelLookAndFeel(panelFont), jobTarget(p)
{
    // The wrong-installer check of the Apple build has no counterpart here:
    // there is only one build for this platform.
    baseHeight = standalone ? 676 : 630;
    aspectRatio = (float)baseWidth / (float)baseHeight;
    audioProcessor.editorWidth = baseWidth;
    audioProcessor.editorHeight = baseHeight;

    if (auto* s = settings())
        stemFormatIndex = s->getIntValue("stemFileFormat", 0);

    waveformPoints = WaveformView::pointsFor(baseWidth, baseHeight, standalone);
    liveWaveform.setSize(1, juce::jmax(1, waveformPoints));
    liveWaveform.clear();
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

    addChildComponent(waveformScrollBar);
    waveformScrollBar.setAutoHide(true);
    waveformScrollBar.addListener(this);
    waveformScrollBar.addMouseListener(this, false);
    waveformScrollBar.setLookAndFeel(&mainLookAndFeel);

    transportButton.mode = standalone ? TransportButton::playMode : TransportButton::recordMode;
    transportButton.recordActive = false;
    transportButton.setToggleState(false, juce::dontSendNotification);
    transportButton.setColour(juce::TextButton::buttonColourId, juce::Colours::black);

    auto styleButton = [this](juce::TextButton& b) {
        b.setColour(juce::TextButton::buttonColourId, juce::Colours::black);
        b.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        b.setLookAndFeel(&mainLookAndFeel);
    };
    if (standalone)
    {
        loadButton.onClick = [this] { chooseFile(); };
        styleButton(loadButton);
        addAndMakeVisible(loadButton);
    }

    progressBar.setPercentageDisplay(true);
    progressBar.setLookAndFeel(&mainLookAndFeel);
    progressBar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFFF5F5F5));
    progressBar.setColour(juce::ProgressBar::backgroundColourId, juce::Colours::black);
    addChildComponent(progressBar);
    progressBar.onClick = [this] { cancelJob(); };

    transportButton.onClick = [this] { playAudio(); };
    addAndMakeVisible(transportButton);

    if (standalone)
    {
        exportButton.onClick = [this] { exportAudio(); };
        styleButton(exportButton);
        addAndMakeVisible(exportButton);
        exportButton.setEnabled(false);
    }

    for (auto [label, text, colour] : { std::tuple<juce::Label*, const char*, juce::Colour> {
                                            &modeLabel, "Mode:", juce::Colours::white },
                                        { &modeValueLabel, "Full Mix", juce::Colours::white } })
    {
        label->setText(text, juce::dontSendNotification);
        label->setJustificationType(juce::Justification::centredLeft);
        label->setFont(panelFont.withHeight(30.0f));
        label->setColour(juce::Label::textColourId, colour);
        addAndMakeVisible(*label);
    }

    // The mode is white on a dark chip: black text on the blue gradient is
    // hard to read towards its darker end.
    modeValueLabel.setColour(juce::Label::backgroundColourId, juce::Colours::black.withAlpha(0.45f));
    styleButton(reprocessButton);
    reprocessButton.onClick = [this] { reprocess(); };
    addChildComponent(reprocessButton);

    modeValueLabel.setText(audioProcessor.separationMode, juce::dontSendNotification);
    processedMode = audioProcessor.lastProcessedMode;
    hasProcessedAudio = audioProcessor.audioProcessed.load();
    reprocessButton.setVisible(hasProcessedAudio && modeValueLabel.getText() != processedMode);

    updateStemNames();
    updateKnobLabels();
    stemCount = stemFileNameList.size();

    for (int i = 0; i < numStems; ++i)
        buildStrip(i);

    formatManager.registerBasicFormats();

    modeLabelListener = std::make_unique<ModeLabelMouseListener>(*this);
    modeValueLabel.addMouseListener(modeLabelListener.get(), true);

    auto gear = std::make_unique<juce::DrawablePath>();
    gear->setPath(EditorArt::gearPath());
    gear->setFill(juce::Colour(0xFFD3D3D3));
    settingsButton.setImages(gear.get());
    settingsButton.onClick = [this] { showSettingsPage(); };
    addAndMakeVisible(settingsButton);

    setWantsKeyboardFocus(true);
    isProcessing = false;
    progressBar.setVisible(false);

    // Size last: every control the layout places exists now.
    setResizable(true, true);
    setResizeLimits((int)(0.7f * (float)baseWidth), (int)(0.7f * (float)baseHeight), (int)(1.5f * (float)baseWidth),
                    (int)(1.5f * (float)baseHeight));
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio(aspectRatio);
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
        progressBar.setVisible(false);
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
    for (auto& box : kestrovaBoxes)
        if (box != nullptr)
            box->closeBrowser();

    if (standaloneTransport != nullptr)
    {
        const juce::ScopedLock lock(audioProcessor.getCallbackLock());
        if (audioProcessor.getPlayHead() == standaloneTransport.get())
            audioProcessor.setPlayHead(nullptr);
    }

    audioProcessor.removeChangeListener(this);
    if (modeLabelListener != nullptr)
        modeValueLabel.removeMouseListener(modeLabelListener.get());
    waveformScrollBar.removeListener(this);
    waveformScrollBar.removeMouseListener(this);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &waveformScrollBar, &progressBar, &loadButton, &exportButton, &reprocessButton, &settingsButton })
        c->setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);

    for (int i = 0; i < numStems; ++i)
    {
        gainAttachments[(size_t)i].reset();
        muteAttachments[(size_t)i].reset();
        soloAttachments[(size_t)i].reset();
    }
    for (auto& b : kestrovaBoxes)
        b.reset();
    for (auto& b : gateBoxes)
        b.reset();
    for (auto& b : dynamicsBoxes)
        b.reset();
}

juce::PropertiesFile* PexoraAudioProcessorEditor::settings()
{
    return audioProcessor.appProperties.getUserSettings();
}

void PexoraAudioProcessorEditor::buildStrip(int i)
{
    auto& params = audioProcessor.parameterTree;
    auto& knob = gainKnobs[(size_t)i];
    addAndMakeVisible(knob);
    knob.setRange(0.0, 2.0);
    knob.setValue(1.0, juce::dontSendNotification);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.knobMode = settings() != nullptr ? settings()->getIntValue("knobMode", 2) : 2;
    knob.setSliderStyle(CustomKnob::styleForMode(knob.knobMode));
    // Playback reads the gain parameter in both wrappers, so the knob is
    // attached in both; the standalone's export reads the stored gains too.
    gainAttachments[(size_t)i] =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(params, stemId("gain", i), knob);
    if (standalone)
        knob.onValueChange = [this, i] { audioProcessor.stemGains[(size_t)i].store((float)gainKnobs[(size_t)i].getValue()); };

    muteButtons[(size_t)i] = std::make_unique<CustomToggleButton>("M", panelFont);
    soloButtons[(size_t)i] = std::make_unique<CustomToggleButton>("S", panelFont);
    for (auto* b : { muteButtons[(size_t)i].get(), soloButtons[(size_t)i].get() })
    {
        b->setClickingTogglesState(true);
        addAndMakeVisible(*b);
    }
    muteAttachments[(size_t)i] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        params, stemId("mute", i), *muteButtons[(size_t)i]);
    soloAttachments[(size_t)i] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        params, stemId("solo", i), *soloButtons[(size_t)i]);
    if (standalone)
    {
        muteButtons[(size_t)i]->onClick = [this, i] {
            audioProcessor.stemMutes[(size_t)i].store(muteButtons[(size_t)i]->getToggleState());
        };
        soloButtons[(size_t)i]->onClick = [this, i] {
            audioProcessor.stemSolos[(size_t)i].store(soloButtons[(size_t)i]->getToggleState());
        };
    }

    auto& label = stemLabels[(size_t)i];
    label.setJustificationType(juce::Justification::centred);
    label.setFont(panelFont.withHeight(30.0f));
    addChildComponent(label);
    label.setVisible(i < stemCount);

    StemProcessor* stem = i < audioProcessor.stemProcessors.size() ? audioProcessor.stemProcessors[i] : nullptr;

    gateButtons[(size_t)i] = std::make_unique<GateButton>(
        "GateButton", [this, i] { stripButtonClicked(gateBoxes[(size_t)i].get()); }, panelFont);
    addChildComponent(*gateButtons[(size_t)i]);
    gateButtons[(size_t)i]->setVisible(i < stemCount);
    gateBoxes[(size_t)i] = std::make_unique<GateBoxComponent>(panelLookAndFeel, panelFont, params, i, standalone);
    addChildComponent(*gateBoxes[(size_t)i]);
    gateBoxes[(size_t)i]->attachStemProcessor(stem);
    gateBoxes[(size_t)i]->onEnabledChanged = [this, i](bool on) {
        gateButtons[(size_t)i]->active = on;
        gateButtons[(size_t)i]->repaint();
    };

    dynamicsButtons[(size_t)i] = std::make_unique<DynamicsButton>(
        "DynamicsButton", [this, i] { stripButtonClicked(dynamicsBoxes[(size_t)i].get()); }, panelFont);
    addChildComponent(*dynamicsButtons[(size_t)i]);
    dynamicsButtons[(size_t)i]->setVisible(i < stemCount);
    dynamicsBoxes[(size_t)i] = std::make_unique<DynamicsBoxComponent>(panelLookAndFeel, panelFont, params, i, standalone);
    addChildComponent(*dynamicsBoxes[(size_t)i]);
    dynamicsBoxes[(size_t)i]->attachStemProcessor(stem);
    dynamicsBoxes[(size_t)i]->onEnabledChanged = [this, i](bool on) {
        dynamicsButtons[(size_t)i]->active = on;
        dynamicsButtons[(size_t)i]->repaint();
    };

    if (i < 2)
    {
        kestrovaButtons[(size_t)i] = std::make_unique<KestrovaButton>(
            "KestrovaButton", [this, i] { stripButtonClicked(kestrovaBoxes[(size_t)i].get()); });
        kestrovaButtons[(size_t)i]->icon = kestrovaIcon;
        addAndMakeVisible(*kestrovaButtons[(size_t)i]);
        kestrovaBoxes[(size_t)i] = std::make_unique<KestrovaBoxComponent>(
            panelLookAndFeel, panelFont,
            [this] { return settings() != nullptr ? settings()->getValue("DefaultVEKFolder", {}) : juce::String(); },
            params, i, standalone, audioProcessor);
        addChildComponent(*kestrovaBoxes[(size_t)i]);
        kestrovaBoxes[(size_t)i]->attachStemProcessor(stem);
        kestrovaBoxes[(size_t)i]->onEnabledChanged = [this, i](bool on) {
            kestrovaButtons[(size_t)i]->active = on;
            kestrovaButtons[(size_t)i]->repaint();
        };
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
    for (int i = 0; i < numStems; ++i)
    {
        if (i < 2 && kestrovaBoxes[(size_t)i] != nullptr)
            kestrovaBoxes[(size_t)i]->setVisible(false);
        if (gateBoxes[(size_t)i] != nullptr)
            gateBoxes[(size_t)i]->setVisible(false);
        if (dynamicsBoxes[(size_t)i] != nullptr)
            dynamicsBoxes[(size_t)i]->setVisible(false);
    }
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
        exportButton.setEnabled(enabled && audioProcessor.stemsLoaded.load());
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        gainKnobs[(size_t)i].setEnabled(enabled);
        muteButtons[(size_t)i]->setEnabled(enabled);
        soloButtons[(size_t)i]->setEnabled(enabled);
        gateButtons[(size_t)i]->setEnabled(enabled);
        dynamicsButtons[(size_t)i]->setEnabled(enabled);
        if (i < 2)
            kestrovaButtons[(size_t)i]->setEnabled(enabled);
    }
    if (!enabled)
        closeAllBoxes();
    loadButton.setEnabled(enabled);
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
        stemLabels[(size_t)i].setText(stemTitles[i], juce::dontSendNotification);
    for (int i = 0; i < stemCount && i < numStems; ++i)
        stemLabels[(size_t)i].setColour(juce::Label::textColourId, i < stemFileNameList.size()
                                                                       ? juce::Colours::white
                                                                       : juce::Colours::white.withAlpha(0.0f));
}

void PexoraAudioProcessorEditor::updateComponentVisibility()
{
    for (int i = 0; i < numStems; ++i)
    {
        const bool show = i < stemCount && !settingsVisible;
        gainKnobs[(size_t)i].setVisible(show);
        stemLabels[(size_t)i].setVisible(show);
        if (muteButtons[(size_t)i] == nullptr)
            continue;
        muteButtons[(size_t)i]->setVisible(show);
        soloButtons[(size_t)i]->setVisible(show);
        gateButtons[(size_t)i]->setVisible(show);
        dynamicsButtons[(size_t)i]->setVisible(show);
        if (i < 2)
            kestrovaButtons[(size_t)i]->setVisible(show);
    }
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
            StemProcessor* stem = i < audioProcessor.stemProcessors.size() ? audioProcessor.stemProcessors[i] : nullptr;
            auto* gain = audioProcessor.parameterTree.getRawParameterValue(stemId("gain", i));
            gainKnobs[(size_t)i].setValue(gain != nullptr ? gain->load() : 1.0, juce::dontSendNotification);
            if (stem == nullptr)
                continue;
            gateButtons[(size_t)i]->active = stem->gateEnabled.load();
            dynamicsButtons[(size_t)i]->active = stem->shaperEnabled.load();
            gateButtons[(size_t)i]->repaint();
            dynamicsButtons[(size_t)i]->repaint();
            gateBoxes[(size_t)i]->getEnableToggle().setToggleState(stem->gateEnabled.load(), juce::dontSendNotification);
            if (i < 2)
            {
                kestrovaButtons[(size_t)i]->active = stem->kestrovaEnabled.load();
                kestrovaButtons[(size_t)i]->repaint();
                // A restored state may have brought another preset and rooms.
                kestrovaBoxes[(size_t)i]->refreshFromStemProcessor();
            }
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
    const float H = (float)W / (float)baseWidth;

    if (W != audioProcessor.editorWidth || h != audioProcessor.editorHeight)
    {
        audioProcessor.editorWidth = W;
        audioProcessor.editorHeight = h;
    }

    const float ratio = (float)W / (float)h;
    if (std::abs(ratio - aspectRatio) > 0.01f)
    {
        const int tw = ratio > aspectRatio ? (int)((float)h * aspectRatio) : W;
        const int th = ratio > aspectRatio ? h : (int)((float)W / aspectRatio);
        if (tw != W || th != h)
        {
            setSize(tw, th);
            return;
        }
    }

    const int points = WaveformView::pointsFor(W, h, standalone);
    {
        const juce::ScopedLock lock(liveLock);
        if (points != waveformPoints)
        {
            waveformPoints = points;
            liveWaveform.setSize(1, juce::jmax(1, waveformPoints), true, true, false);
            liveCount = juce::jmin(liveCount, waveformPoints);
        }
    }

    auto sc = [H](float v) { return (int)(v * H); };
    if (standalone)
    {
        // Wide enough for its text at every scale.
        loadButton.setBounds(sc(627), sc(165), sc(142), sc(46));
        exportButton.setBounds(sc(672), sc(235), sc(90), sc(46));
    }
    transportButton.setBounds(sc(30), standalone ? sc(236) : sc(170), sc(46), sc(46));

    const int L = stemCount;
    if (L > 0)
    {
        const int M = standalone ? 495 : 429;
        const int q = 105, b = 89, p = 189;
        const int O = (int)(((float)W - 50.0f) / H / (float)L);
        int V = (O - q) / 2 + 33;
        int S = (O - q) / 2 + 87;
        // Narrow windows put the columns closer than a knob is wide; the
        // knobs then give way rather than overlap.
        const int column = juce::jmin(q, O);
        for (int i = 0; i < L && i < numStems; ++i, V += O, S += O)
        {
            gainKnobs[(size_t)i].setBounds(sc((float)(V - 8)), sc((float)(M + 10)), sc((float)column), sc((float)column));
            muteButtons[(size_t)i]->setBounds(sc((float)V), sc((float)(M - 41)), sc(35), sc(35));
            soloButtons[(size_t)i]->setBounds(sc((float)S), sc((float)(M - 41)), sc(35), sc(35));
            // Under the knob, and clear of the settings button in the corner.
            stemLabels[(size_t)i].setFont(panelFont.withHeight(28.0f * H));
            stemLabels[(size_t)i].setBorderSize(juce::BorderSize<int>(0, 5, 0, 5));
            stemLabels[(size_t)i].setBounds(sc((float)(V - 8)), sc((float)(M + 115)), sc((float)column), sc(30));
            dynamicsButtons[(size_t)i]->setBounds(sc((float)V), sc((float)(M - 87)), sc((float)b), sc(35));
            gateButtons[(size_t)i]->setBounds(sc((float)V), sc((float)(M - 135)), sc((float)b), sc(35));
            if (i < 2)
                kestrovaButtons[(size_t)i]->setBounds(sc((float)V), sc((float)(M - 183)), sc((float)b), sc(35));

            const int P = sc((float)p);
            const auto& button = *gateButtons[(size_t)i];
            const int unclamped = button.getX() + button.getWidth() / 2 - P / 2;
            int x = juce::jmin(unclamped, W - P - 10);
            if (unclamped < 10)
                x = 10;
            const int gap = sc(5);
            if (i < 2 && kestrovaBoxes[(size_t)i]->isVisible())
                kestrovaBoxes[(size_t)i]->setBounds(x, kestrovaButtons[(size_t)i]->getBottom() + gap, P, sc(290));
            if (dynamicsBoxes[(size_t)i]->isVisible())
                dynamicsBoxes[(size_t)i]->setBounds(x, dynamicsButtons[(size_t)i]->getBottom() + gap, P, sc(150));
            if (gateBoxes[(size_t)i]->isVisible())
                gateBoxes[(size_t)i]->setBounds(x, gateButtons[(size_t)i]->getBottom() + gap, P, sc(240));
        }
    }

    const int modeY = standalone ? sc(171) : sc(105);
    // The 30-point texts fill their rows: no border above or below them, and
    // the value starts where "Mode:" ends.
    modeLabel.setBorderSize(juce::BorderSize<int>(0, 5, 0, 5));
    modeValueLabel.setBorderSize(juce::BorderSize<int>(0, 5, 0, 5));
    modeLabel.setBounds(sc(29), modeY, sc(100), sc(30));
    modeValueLabel.setBounds(modeLabel.getRight(), modeY, sc(200), sc(30));
    modeLabel.setFont(panelFont.withHeight(30.0f * H));
    modeValueLabel.setFont(panelFont.withHeight(30.0f * H));
    reprocessButton.setBounds(sc(15) + modeValueLabel.getRight(),
                              modeValueLabel.getY() + modeValueLabel.getHeight() / 2 - sc(30) / 2, sc(120), sc(30));

    const auto t = transportButton.getBounds();
    const int px = t.getRight() + sc(20) - 10;
    // In the standalone the Export button stands at the bar's right end.
    const int barRight = standalone ? exportButton.getX() - sc(10) : W - 35;
    progressBar.setBounds(px, t.getY() + t.getHeight() / 2 - sc(20), juce::jmax(0, barRight - px), sc(40));

    // Left of the framework's resize corner, which would take its clicks.
    const int c = sc(25);
    constexpr int resizeCorner = 18;
    settingsButton.setBounds(W - c - sc(10) - resizeCorner, h - c - sc(10), c, c);

    for (int i = 0; i < audioProcessor.stemProcessors.size(); ++i)
        audioProcessor.stemProcessors[i]->setWaveformBufferSize(sc(178));

    waveformScrollBar.setBounds(t.getRight() + 20, t.getY() + t.getHeight() / 2 + sc(40) - sc(40) / 2 + 3,
                                standalone ? sc(542) : sc(613), 11);

    if (settingsComponent != nullptr)
        settingsComponent->setBounds(getLocalBounds());
}

juce::Rectangle<int> PexoraAudioProcessorEditor::waveformBand() const
{
    const auto band = WaveformView::bandFor(transportButton.getBounds(),
                                            WaveformView::windowScale(getWidth(), getHeight()));
    return { band.waveX, band.top(), standalone ? (int)(542.0f * WaveformView::windowScale(getWidth(), getHeight()))
                                                : waveformPoints,
             band.height };
}

void PexoraAudioProcessorEditor::paint(juce::Graphics& g)
{
    const int W = getWidth(), h = getHeight();
    const float R = WaveformView::windowScale(W, h);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF0C72E6), 0.0f, 0.0f, juce::Colour(0xFF0154AF), (float)W,
                                           (float)h, false));
    g.fillAll();

    g.setOpacity(0.3f);
    g.setTiledImageFill(noiseTexture, 0, 0, 0.3f);
    g.fillAll();
    g.setOpacity(1.0f);

    const auto band = WaveformView::bandFor(transportButton.getBounds(), R);
    if (!standalone && !settingsVisible)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8)0x4C));
        g.drawLine((float)band.waveX, (float)band.centreY, (float)(band.waveX + (int)(613.0f * R)), (float)band.centreY,
                   1.0f);
    }

    if (!settingsVisible && logoImage.isValid())
    {
        const juce::Rectangle<float> box(0.0f, (float)(int)(25.0f * R), (float)(int)(180.0f * R), (float)(int)(72.0f * R));
        g.setOpacity(1.0f);
        g.drawImage(logoImage, box, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }

    g.setColour(juce::Colours::white.withAlpha((juce::uint8)0x99));
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        const auto& knob = gainKnobs[(size_t)i];
        if (!knob.isVisible())
            continue;
        const float d = 5.0f * R;
        g.fillEllipse((float)knob.getX() + (float)knob.getWidth() * 0.5f - 2.5f * R,
                      (float)knob.getY() - 2.5f * R + 15.0f - 16.0f * R, d, d);
    }

    if (settingsVisible)
        return;

    if (audioProcessor.isRecording.load())
    {
        const juce::ScopedLock lock(liveLock);
        WaveformView::paintLive(g, band, liveWaveform.getReadPointer(0), liveWaveform.getNumSamples(), liveCount,
                                waveformPoints);
        return;
    }

    std::lock_guard<std::mutex> lock(waveformMutex);
    if (!waveformReady || waveformSamples.empty())
        return;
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

//==============================================================================
void PexoraAudioProcessorEditor::computeWaveform()
{
    std::lock_guard<std::mutex> lock(waveformMutex);
    const auto f = audioProcessor.inputAudioFile;
    if (f.getFullPathName().isEmpty() || !f.existsAsFile())
    {
        customPrintf("Input audio file does not exist at: %s\n", f.getFullPathName().toRawUTF8());
        return;
    }
    customPrintf("Loading input file: %s\n", f.getFullPathName().toRawUTF8());
    const auto reader = createRegularFileReader(formatManager, f);
    if (reader == nullptr)
    {
        customPrintf("Failed to create reader for input file.\n");
        return;
    }
    const int n = (int)std::min<juce::int64>(reader->lengthInSamples, std::numeric_limits<int>::max());
    const int c = juce::jmax(1, (int)reader->numChannels);
    waveformSampleCount = n;
    visibleStart = 0;
    visibleEnd = n < 2 ? 0 : n - 1;

    juce::AudioBuffer<float> buffer(c, juce::jmax(1, n));
    buffer.clear();
    if (n > 0)
        reader->read(&buffer, 0, n, 0, true, true);
    waveformSamples.assign((size_t)n, 0.0f);
    for (int ch = 0; ch < c; ++ch)
    {
        const float* src = buffer.getReadPointer(ch);
        for (int k = 0; k < n; ++k)
            waveformSamples[(size_t)k] += src[k] / (float)c;
    }
    waveformReady = true;

    juce::Component::SafePointer<PexoraAudioProcessorEditor> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
        {
            self->updateWaveformScrollBar();
            self->repaint();
        }
    });
}

void PexoraAudioProcessorEditor::updateWaveformScrollBar()
{
    const int n = waveformSampleCount;
    if (n <= 0 || settingsVisible)
    {
        waveformScrollBar.setVisible(false);
        return;
    }
    const int len = juce::jmax(0, visibleEnd - visibleStart);
    if (len < n - 1)
    {
        waveformScrollBar.setVisible(true);
        waveformScrollBar.setRangeLimits(0.0, 1.0, juce::dontSendNotification);
        waveformScrollBar.setCurrentRange((double)visibleStart / n, len == 0 ? 0.001 : (double)len / n,
                                          juce::dontSendNotification);
    }
    else
        waveformScrollBar.setVisible(false);
}

void PexoraAudioProcessorEditor::scrollBarMoved(juce::ScrollBar* bar, double newRangeStart)
{
    const int n = waveformSampleCount;
    if (bar != &waveformScrollBar || !scrollBarDragging || n <= 0)
        return;
    const int len = visibleEnd - visibleStart;
    const int start = (int)std::round((double)n * juce::jlimit(0.0, 1.0, newRangeStart));
    visibleStart = start;
    visibleEnd = juce::jmin(n, start + (len < 2 ? 1 : len));
    repaint();
}

void PexoraAudioProcessorEditor::mouseDown(const juce::MouseEvent& e)
{
    if (e.eventComponent == &waveformScrollBar)
        scrollBarDragging = true;

    const auto pos = e.getEventRelativeTo(this).getPosition();
    bool insidePanel = false;
    for (int i = 0; i < numStems && !insidePanel; ++i)
        for (juce::Component* panel : { (juce::Component*)(i < 2 ? kestrovaBoxes[(size_t)i].get() : nullptr),
                                        (juce::Component*)gateBoxes[(size_t)i].get(),
                                        (juce::Component*)dynamicsBoxes[(size_t)i].get() })
            if (panel != nullptr && panel->isVisible() && panel->getBounds().contains(pos))
                insidePanel = true;
    if (!insidePanel)
    {
        closeAllBoxes();
        resized();
    }

    if (!standalone || e.eventComponent != this)
        return;
    waveformPressed = false;
    if (!waveformReady)
        return;
    const auto band = waveformBand();
    if (band.contains(pos))
    {
        waveformPressed = true;
        mouseDownPosition = pos;
        selectionWasActive = selectionActive;
        const int p = WaveformView::xToSample((float)pos.x, band.getX(), band.getWidth(), visibleStart, visibleEnd,
                                              waveformSampleCount);
        playheadSample = p;
        if (standaloneTransport != nullptr)
            standaloneTransport->setPosition(p);
        selectionStart = selectionEnd = p;
        dragStarted = false;
    }
}

void PexoraAudioProcessorEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!standalone || !waveformPressed || e.eventComponent != this)
        return;
    const auto pos = e.getPosition();
    if (!dragStarted)
    {
        if (juce::roundToInt(pos.getDistanceFrom(mouseDownPosition)) < 3)
            return;
        dragStarted = true;
        selectionWasActive = selectionActive;
        if (!selectionActive)
        {
            selectionActive = true;
            const auto band = waveformBand();
            selectionStart = WaveformView::xToSample((float)mouseDownPosition.x, band.getX(), band.getWidth(),
                                                     visibleStart, visibleEnd, waveformSampleCount);
        }
    }
    const auto band = waveformBand();
    selectionEnd = band.getWidth() < 1 ? 0
                                       : WaveformView::xToSample((float)pos.x, band.getX(), band.getWidth(), visibleStart,
                                                                 visibleEnd, waveformSampleCount);
    if (selectionEnd < selectionStart)
        std::swap(selectionStart, selectionEnd);
    repaint();
}

void PexoraAudioProcessorEditor::mouseUp(const juce::MouseEvent& e)
{
    if (e.eventComponent == &waveformScrollBar)
        scrollBarDragging = false;
    if (!standalone || !dragStarted)
        return;
    dragStarted = false;
    if (selectionWasActive && juce::roundToInt(e.getPosition().getDistanceFrom(mouseDownPosition)) <= 2)
        selectionActive = false;
    repaint();
}

void PexoraAudioProcessorEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!standalone || !waveformReady)
        return;
    const auto band = waveformBand();
    const auto pos = e.getEventRelativeTo(this).position;
    if (pos.y < (float)band.getY() || pos.y > (float)band.getBottom() || wheel.deltaY == 0.0f)
        return;
    if (auto range = WaveformView::zoomed(visibleStart, visibleEnd, waveformSampleCount, pos.x, band.getX(),
                                          band.getWidth(), wheel.deltaY))
    {
        visibleStart = range->getStart();
        visibleEnd = range->getEnd();
        updateWaveformScrollBar();
        repaint();
    }
}

//==============================================================================
void PexoraAudioProcessorEditor::timerCallback()
{
    if (shuttingDown)
        return;
    if (isProcessing)
        progressBar.repaint();

    if (!standalone)
    {
        const bool recording = audioProcessor.isRecording.load();
        const bool playing = audioProcessor.isPlaying.load();

        if (recordArmed && !recording)
        {
            blinkCounter = (blinkCounter + 1) % blinkPeriod;
            transportButton.recordActive = blinkCounter < blinkPeriod / 2;
            if (transportButton.recordActive)
                transportButton.setToggleState(true, juce::dontSendNotification);
            transportButton.repaint();
        }
        else if (recording)
        {
            transportButton.recordActive = true;
            transportButton.setToggleState(true, juce::dontSendNotification);
            transportButton.repaint();
        }

        if (!recording && wasRecording)
            endOfRecording();

        if (recording)
            readLiveInput();
        wasRecording = recording;

        const auto pos = audioProcessor.currentHostPosition.load();
        const auto s = audioProcessor.recordingStartSample.load();
        const auto n = audioProcessor.longestStemLength.load();
        playheadSample = (pos >= s && pos < s + n) ? (int)std::min<juce::int64>(pos - s, std::numeric_limits<int>::max()) : -1;

        updateMeters(playing);
    }
    else if (standaloneTransport != nullptr)
    {
        playheadSample = (int)standaloneTransport->getPositionInSamples();
        checkOutputDeviceRuns();
        const bool playing = standaloneTransport->isPlaying();
        transportButton.playActive = playing;
        transportButton.repaint();
        if (playing)
        {
            const int n = waveformSampleCount;
            if (!scrollBarDragging && visibleStart < visibleEnd && (playheadSample < visibleStart || playheadSample > visibleEnd))
            {
                const int len = visibleEnd - visibleStart;
                int start = juce::jmax(0, playheadSample - len);
                if (start + len > n)
                    start = n - len;
                visibleStart = start;
                visibleEnd = start + len;
            }
            updateWaveformScrollBar();
            updateMeters(true);
        }
        else
        {
            for (int i = 0; i < numStems; ++i)
            {
                meterLevels[i] = 0.0f;
                auto& knob = gainKnobs[(size_t)i];
                knob.level = juce::jmax(0.0f, knob.level - knob.levelDecay);
                knob.repaint();
            }
        }
        if (selectionActive && selectionStart < selectionEnd && playheadSample >= selectionEnd)
        {
            playheadSample = selectionStart;
            standaloneTransport->setPosition(selectionStart);
        }
    }
    repaint();
}

void PexoraAudioProcessorEditor::endOfRecording()
{
    wasRecording = false;
    transportButton.recordActive = false;
    transportButton.repaint();
    transportButton.setToggleState(false, juce::dontSendNotification);
    recordArmed = false;
    progressValue = 0.0;
    waveformReady = false;
    repaint();
    if (!shuttingDown && jobClient != nullptr)
        jobClient->startRecordedJob();
}

void PexoraAudioProcessorEditor::readLiveInput()
{
    auto& fifo = audioProcessor.liveInputFifo;
    const int ready = fifo.getNumReady();
    if (ready <= 0)
        return;
    int start1, size1, start2, size2;
    fifo.prepareToRead(ready, start1, size1, start2, size2);
    float peak = 0.0f;
    if (audioProcessor.liveInputBuffer.getNumChannels() > 0)
    {
        const float* data = audioProcessor.liveInputBuffer.getReadPointer(0);
        for (int k = 0; k < size1; ++k)
            peak = juce::jmax(peak, std::abs(data[start1 + k]));
        for (int k = 0; k < size2; ++k)
            peak = juce::jmax(peak, std::abs(data[start2 + k]));
    }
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
        std::memmove(column, column + 1, sizeof(float) * (size_t)(capacity - 1));
        column[capacity - 1] = peak;
    }
}

void PexoraAudioProcessorEditor::updateMeters(bool playing)
{
    auto& peaks = audioProcessor.stemPeaks;
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        if (playing)
            meterLevels[i] = i < (int)peaks.size() ? peaks[(size_t)i].load() : 0.0f;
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
    {
        auto& knob = gainKnobs[(size_t)i];
        const float v = meterLevels[i];
        if (v >= knob.meterOpenThreshold)
            knob.meterOpen = true;
        else if (v <= knob.meterCloseThreshold)
            knob.meterOpen = false;
        if (!knob.meterOpen || v <= knob.level)
            knob.level = juce::jmax(0.0f, knob.level - knob.levelDecay);
        else
            knob.level = v;
        knob.repaint();
    }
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
            transportButton.setToggleState(false, juce::dontSendNotification);
            if (settings() != nullptr && settings()->getBoolValue("returnToZero", false))
                standaloneTransport->setPosition(selectionActive && selectionStart < selectionEnd ? selectionStart : 0);
        }
        else if (audioProcessor.stemsLoaded.load())
        {
            const auto n = audioProcessor.longestStemLength.load();
            if (standaloneTransport->getPositionInSamples() >= n + audioProcessor.getLatencySamples())
                standaloneTransport->setPosition(0);
            audioProcessor.recordingStartSample.store(0);
            // The stems come out the reported latency late; let them finish.
            standaloneTransport->setEnd(n + audioProcessor.getLatencySamples());
            standaloneTransport->play();
            transportButton.setToggleState(true, juce::dontSendNotification);
            playStartPosition = standaloneTransport->getPositionInSamples();
            playWaitTicks = 0;
        }
        return;
    }

    if (audioProcessor.isRecording.load())
    {
        // Ends the recording with its last block; the file is complete.
        audioProcessor.setRecordReady(false, juce::File());
        transportButton.recordActive = false;
        transportButton.setToggleState(false, juce::dontSendNotification);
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
        waveformReady = false;
        waveformSampleCount = 0;
        playheadSample = 0;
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
        transportButton.recordActive = true;
        transportButton.setToggleState(true, juce::dontSendNotification);
        {
            const juce::ScopedLock lock(liveLock);
            liveWaveform.clear();
            liveCount = 0;
        }
        enableControls(false);
        repaint();
    }
    else
    {
        recordArmed = false;
        audioProcessor.setRecordReady(false, juce::File());
        transportButton.recordActive = false;
        transportButton.setToggleState(false, juce::dontSendNotification);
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
            self->loadButton.setEnabled(false);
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
    progressValue = 0.0;
    waveformReady = false;
    jobClient->startRecordedJob();
    reprocessButton.setVisible(false);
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
                                     s->setValue("lastUsedImportDirectory", file.getParentDirectory().getFullPathName());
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
    if (!audioProcessor.stemsLoaded.load())
    {
        // Reached only while the button's state lags behind a new load.
        showAlert("Export", "There are no separated stems to export. Load an audio file and let it separate first.");
        return;
    }
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    const auto start = settings() != nullptr ? settings()->getValue("lastUsedExportDirectory", home) : home;
    fileChooser = std::make_unique<juce::FileChooser>("Select a folder to export the stems...", juce::File(start), "*",
                                                      true);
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
                                 if (!self->audioProcessor.stemsLoaded.load())
                                 {
                                     self->showAlert("Export", "The stems were unloaded before the export could start; "
                                                               "nothing was exported.");
                                     return;
                                 }
                                 self->audioProcessor.exportAudio(folder);
                             });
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
    if (standalone && key.getKeyCode() == juce::KeyPress::spaceKey
        && !key.getModifiers().isAnyModifierKeyDown())
    {
        playAudio();
        return true;
    }
    return false;
}

void PexoraAudioProcessorEditor::toggleModeDropdown()
{
    if (modeDropdown != nullptr && modeDropdown->isVisible())
    {
        modeDropdown->setVisible(false);
        return;
    }
    if (modeDropdown == nullptr)
    {
        modeDropdown = std::make_unique<CustomDropdown>([this](const juce::String& m) { selectMode(m); });
        addChildComponent(*modeDropdown);
    }
    modeDropdown->setBounds(modeValueLabel.getX(), modeValueLabel.getBottom(), 200, 80);
    modeDropdown->setVisible(true);
    modeDropdown->toFront(false);
}

void PexoraAudioProcessorEditor::selectMode(const juce::String& m)
{
    const auto previous = modeValueLabel.getText();
    modeValueLabel.setText(m, juce::dontSendNotification);
    audioProcessor.separationMode = modeValueLabel.getText();
    if (m != previous)
    {
        updateStemNames();
        updateKnobLabels();
        updateComponentVisibility();
        reprocessButton.setVisible(hasProcessedAudio && m != processedMode);
    }
    else
        reprocessButton.setVisible(false);
    repaint();
    if (modeDropdown != nullptr)
        modeDropdown->setVisible(false);
}

//==============================================================================
void PexoraAudioProcessorEditor::showSettingsPage()
{
    if (settingsComponent == nullptr)
    {
        auto save = [this](const juce::String& key, const juce::var& value) {
            if (auto* s = settings())
            {
                s->setValue(key, value);
                s->saveIfNeeded();
            }
        };
        SettingsComponent::ExportSettings exports;
        if (standalone)
        {
            exports.getExportMode = [this] { return settings() != nullptr ? settings()->getIntValue("exportMode", 1) : 1; };
            exports.onExportModeChanged = [save](int m) { save("exportMode", m); };
            exports.getExportMixedAudio = [this] {
                return settings() != nullptr && settings()->getBoolValue("exportMixedAudio", false);
            };
            exports.onExportMixedAudioChanged = [save](bool on) { save("exportMixedAudio", on); };
            exports.getReturnToZero = [this] { return settings() != nullptr && settings()->getBoolValue("returnToZero", false); };
            exports.onReturnToZeroChanged = [save](bool on) { save("returnToZero", on); };
        }
        settingsComponent = std::make_unique<SettingsComponent>(
            panelFont, [this] { hideSettingsPage(); }, [save](bool on) { save("saveStemsPerProject", on); },
            [save](const juce::String& folder) { save("DefaultVEKFolder", folder); },
            [this] { return settings() != nullptr ? settings()->getValue("DefaultVEKFolder", {}) : juce::String(); },
            [this, save](int m) {
                save("knobMode", m);
                for (auto& knob : gainKnobs)
                {
                    knob.knobMode = m;
                    const auto style = CustomKnob::styleForMode(m);
                    if (knob.getSliderStyle() != style)
                        knob.setSliderStyle(style);
                }
                repaint();
            },
            [this] { return audioProcessor.stemsFolder.getFullPathName(); },
            [this](const juce::String& path) { audioProcessor.stemsFolder = juce::File(path); },
            [this](const juce::File& folder) {
                audioProcessor.inputFolder = folder;
                audioProcessor.inputAudioFile = folder.getChildFile("input.flac");
            },
            updateChecker,
            [this] {
                return settings() != nullptr ? settings()->getValue(UpdateChecker::addressKey, UpdateChecker::defaultAddress)
                                             : juce::String(UpdateChecker::defaultAddress);
            },
            standalone, exports);

        settingsComponent->stemFormatCombo.setSelectedId(stemFormatIndex + 1, juce::dontSendNotification);
        settingsComponent->onStemFormatChanged = [this, save](int index) {
            stemFormatIndex = index;
            save("stemFileFormat", index);
        };
        settingsComponent->stemFormatCombo.setSelectedId(stemFormatIndex + 1, juce::dontSendNotification);
        if (auto* s = settings())
        {
            settingsComponent->saveStemsPerProjectToggle.setToggleState(s->getBoolValue("saveStemsPerProject", true),
                                                                        juce::dontSendNotification);
            settingsComponent->knobModeCombo.setSelectedId(s->getIntValue("knobMode", 2), juce::dontSendNotification);
        }
        addAndMakeVisible(*settingsComponent);
        settingsComponent->setBounds(getLocalBounds());
        settingsComponent->toFront(false);
    }

    transportButton.setVisible(false);
    if (modeDropdown != nullptr)
        modeDropdown->setVisible(false);
    // The page paints nothing itself; the mode row would show through it.
    if (!settingsVisible)
        reprocessWasVisible = reprocessButton.isVisible();
    for (juce::Component* c : std::initializer_list<juce::Component*> { &modeLabel, &modeValueLabel, &reprocessButton,
                                                                        &loadButton, &exportButton })
        c->setVisible(false);
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        gainKnobs[(size_t)i].setVisible(false);
        stemLabels[(size_t)i].setVisible(false);
        muteButtons[(size_t)i]->setVisible(false);
        soloButtons[(size_t)i]->setVisible(false);
        gateButtons[(size_t)i]->setVisible(false);
        gateBoxes[(size_t)i]->setVisible(false);
        dynamicsButtons[(size_t)i]->setVisible(false);
        dynamicsBoxes[(size_t)i]->setVisible(false);
        if (i < 2)
        {
            kestrovaButtons[(size_t)i]->setVisible(false);
            kestrovaBoxes[(size_t)i]->setVisible(false);
        }
    }
    settingsVisible = true;
    updateWaveformScrollBar();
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
    transportButton.setVisible(true);
    modeLabel.setVisible(true);
    modeValueLabel.setVisible(true);
    reprocessButton.setVisible(reprocessWasVisible && settingsVisible);
    loadButton.setVisible(standalone);
    exportButton.setVisible(standalone);
    for (int i = 0; i < stemCount && i < numStems; ++i)
    {
        gainKnobs[(size_t)i].setVisible(true);
        muteButtons[(size_t)i]->setVisible(true);
        soloButtons[(size_t)i]->setVisible(true);
        stemLabels[(size_t)i].setVisible(true);
        gateButtons[(size_t)i]->setVisible(true);
        dynamicsButtons[(size_t)i]->setVisible(true);
        gateBoxes[(size_t)i]->setVisible(false);
        dynamicsBoxes[(size_t)i]->setVisible(false);
        if (i < 2)
        {
            kestrovaButtons[(size_t)i]->setVisible(true);
            kestrovaBoxes[(size_t)i]->setVisible(false);
        }
    }
    settingsVisible = false;
    updateWaveformScrollBar();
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
    progressBar.setVisible(busy);
    if (busy)
        progressBar.setEnabled(true);
    repaint();
}

void PexoraAudioProcessorEditor::showProgress(double value)
{
    progressValue = value;
    progressBar.repaint();
}

void PexoraAudioProcessorEditor::setProgressBarEnabled(bool enabled)
{
    progressBar.setEnabled(enabled);
}

void PexoraAudioProcessorEditor::setTransportEnabled(bool enabled)
{
    transportButton.setEnabled(enabled);
}

void PexoraAudioProcessorEditor::resetTransportAfterCancel()
{
    transportButton.recordActive = false;
    transportButton.setToggleState(false, juce::dontSendNotification);
    recordArmed = false;
    transportButton.repaint();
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
    transportButton.playActive = false;
    transportButton.setToggleState(false, juce::dontSendNotification);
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
    waveformReady = ready;
}

void PexoraAudioProcessorEditor::showStemsLoaded(juce::int64 longest, const juce::String& mode)
{
    {
        std::lock_guard<std::mutex> lock(waveformMutex);
        waveformSampleCount = (int)std::min<juce::int64>(longest, std::numeric_limits<int>::max());
    }
    processedMode = mode;
    hasProcessedAudio = true;
    reprocessButton.setVisible(false);
    if (standalone)
    {
        exportButton.setEnabled(true);
        if (standaloneTransport != nullptr)
            standaloneTransport->setPosition(0);
    }
}

void PexoraAudioProcessorEditor::showStemsUnloaded()
{
    waveformReady = false;
    if (standalone)
    {
        exportButton.setEnabled(false);
        if (standaloneTransport != nullptr)
        {
            standaloneTransport->stop();
            standaloneTransport->setPosition(0);
        }
        transportButton.playActive = false;
        transportButton.setToggleState(false, juce::dontSendNotification);
    }
    selectionActive = false;
    playheadSample = -1;
    repaint();
}
