/*
 * Carries drum hits from the replacement engine into the block's MIDI buffer. beginBlock has to
 * run first in each block: it stores the buffer and block size that sendMidiNote relies on, and it
 * settles note-offs left from earlier blocks. A note-off that falls past the block's end waits in
 * a fixed array, so nothing is allocated for the wait.
 */
#include "processor/chain/ReplacementStage.h"

#include <cmath>

void ReplacementStage::beginBlock(juce::MidiBuffer* midiOut, int n) noexcept
{
    currentMidiBuffer = midiOut;
    currentBlockSize = n;
    int kept = 0;
    // Entries still waiting slide down over the sent ones, which keeps their order. With a hit at
    // 450 in a block of 512, the note-off is due at 550 and is stored with 38 frames left, so the
    // next block sends it at offset 38.
    for (int k = 0; k < pendingNoteOffCount; ++k)
    {
        auto off = pendingNoteOffs[(size_t) k];
        if (off.framesLeft < n)
        {
            if (midiOut != nullptr)
                midiOut->addEvent(juce::MidiMessage::noteOff(off.channel, off.note, (juce::uint8) 0), off.framesLeft);
            continue;
        }
        off.framesLeft -= n;
        pendingNoteOffs[(size_t) kept++] = off;
    }
    pendingNoteOffCount = kept;
}

void ReplacementStage::process(float* const* channels, int n, float blend) noexcept
{
    engine.blend.store(blend);
    // The engine takes non-const channel arrays; it only writes the samples.
    auto** channelData = const_cast<float**>(channels);
    engine.processReplacing(channelData, channelData, n);
}

void ReplacementStage::sendMidiNote(int channel, int noteNumber, float velocity, int sampleOffset) noexcept
{
    if (currentMidiBuffer == nullptr)
        return;
    const int ch = juce::jlimit(1, 16, channel);
    const int note = noteNumber & 0x7f;
    const auto vel = (juce::uint8) juce::jlimit(0, 127, (int) std::nearbyint(velocity * 127.0f));
    currentMidiBuffer->addEvent(juce::MidiMessage::noteOn(ch, note, vel), sampleOffset);
    // An offset equal to the block size already belongs to the next block, where it is stored as 0
    // frames left.
    const int offAt = sampleOffset + noteLength;
    if (offAt < currentBlockSize)
    {
        currentMidiBuffer->addEvent(juce::MidiMessage::noteOff(ch, note, (juce::uint8) 0), offAt);
        return;
    }
    // Past this block's end: the note-off goes out in a later block.
    if (pendingNoteOffCount == maxPendingNoteOffs)
    {
        // No room to wait: end the note with this block rather than never.
        currentMidiBuffer->addEvent(juce::MidiMessage::noteOff(ch, note, (juce::uint8) 0),
                                    juce::jmax(sampleOffset, currentBlockSize - 1));
        return;
    }
    pendingNoteOffs[(size_t) pendingNoteOffCount++] = { ch, note, offAt - currentBlockSize };
}

void ReplacementStage::flushPendingNoteOffs(juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    for (int k = 0; k < pendingNoteOffCount; ++k)
    {
        const auto off = pendingNoteOffs[(size_t) k];
        midi.addEvent(juce::MidiMessage::noteOff(off.channel, off.note, (juce::uint8) 0), sampleOffset);
    }
    pendingNoteOffCount = 0;
}
