#pragma once

#include "sampler/KestrovaVultPlugin.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The replacement stage of the kick and snare chains: runs the stem's
// replacement engine in place with the current blend, and turns each hit the
// engine reports into a MIDI note-on and its note-off noteLength frames
// later, carried into a later block when that falls past the block's end.
// Audio thread only, except where noted.
class ReplacementStage
{
public:
    static constexpr int noteLength = 100;

    explicit ReplacementStage(KestrovaVultPlugin& replacementEngine) : engine(replacementEngine) {}

    // Starts a block of n samples whose notes go to midiOut (may be null):
    // sends the note-offs that fall due in it. Runs for every block, whether
    // or not the engine does.
    void beginBlock(juce::MidiBuffer* midiOut, int n) noexcept;

    // Runs the engine over n samples of two channels in place.
    void process(float* const* channels, int n, float blend) noexcept;

    // The engine's MIDI-out callback: a hit on 1-based channel (limited to
    // 1..16) with velocity 0..1 at the offset in the current block.
    void sendMidiNote(int channel, int noteNumber, float velocity, int sampleOffset) noexcept;

    // Sends, at the offset, the note-offs still waiting for a later block.
    void flushPendingNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept;
    bool hasPendingNoteOffs() const noexcept { return pendingNoteOffCount > 0; }

private:
    struct PendingNoteOff
    {
        int channel = 1, note = 0, framesLeft = 0;
    };
    static constexpr int maxPendingNoteOffs = 64;

    KestrovaVultPlugin& engine;
    juce::MidiBuffer* currentMidiBuffer = nullptr;
    int currentBlockSize = 0;
    std::array<PendingNoteOff, maxPendingNoteOffs> pendingNoteOffs {};
    int pendingNoteOffCount = 0;
};
