/*
 * Checks when the replacement stage writes note-offs into the host's MIDI buffers. beginBlock
 * names the buffer and length of the current block and writes the offs that fall due in it;
 * sendMidiNote writes the note-on and keeps an off that lies beyond the block. The tests read the
 * buffers back through eventsOf.
 */
#include <gtest/gtest.h>

#include "processor/chain/ReplacementStage.h"

namespace
{
// The position counts samples from the start of the block whose buffer held the message.
struct Event
{
    bool on;
    int note, position;
};

std::vector<Event> eventsOf(const juce::MidiBuffer& midi)
{
    std::vector<Event> events;
    for (const auto meta : midi)
        events.push_back({ meta.getMessage().isNoteOn(), meta.getMessage().getNoteNumber(), meta.samplePosition });
    return events;
}
}

TEST(ReplacementStage, NoteOffsFallDueInTheBlockTheyReach)
{
    KestrovaVultPlugin engine;
    ReplacementStage stage(engine);
    juce::MidiBuffer first, second, third;
    stage.beginBlock(&first, 64);
    stage.sendMidiNote(1, 36, 1.0f, 10); // off at 110: 46 into the next block
    stage.sendMidiNote(1, 38, 1.0f, 40); // off at 140: 12 into the block after
    EXPECT_TRUE(stage.hasPendingNoteOffs());
    stage.beginBlock(&second, 64);
    stage.beginBlock(&third, 64);
    EXPECT_FALSE(stage.hasPendingNoteOffs());
    // The first buffer holds just the two note-ons, since both offs lie past its 64 samples.
    ASSERT_EQ(eventsOf(first).size(), 2u);
    const auto two = eventsOf(second), three = eventsOf(third);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_FALSE(two[0].on);
    EXPECT_EQ(two[0].note, 36);
    EXPECT_EQ(two[0].position, 46);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].note, 38);
    EXPECT_EQ(three[0].position, 12);
}

TEST(ReplacementStage, NotesBeyondTheWaitingRoomEndWithTheirBlock)
{
    KestrovaVultPlugin engine;
    ReplacementStage stage(engine);
    juce::MidiBuffer midi;
    stage.beginBlock(&midi, 32);
    for (int k = 0; k < 65; ++k)
        stage.sendMidiNote(1, k, 1.0f, 5);
    int offsNow = 0, lastOffAt = -1;
    for (const auto& e : eventsOf(midi))
        if (!e.on)
        {
            ++offsNow;
            lastOffAt = e.position;
        }
    // All 65 offs lie beyond this block, but 64 can wait. The last one is written at once, at
    // sample 31, the end of the block, so that its note cannot hang.
    EXPECT_EQ(offsNow, 1);
    EXPECT_EQ(lastOffAt, 31);
    juce::MidiBuffer flushed;
    stage.flushPendingNoteOffs(flushed, 7);
    EXPECT_EQ(eventsOf(flushed).size(), 64u);
    EXPECT_FALSE(stage.hasPendingNoteOffs());
}

TEST(ReplacementStage, WithoutABufferNothingIsSentOrKept)
{
    KestrovaVultPlugin engine;
    ReplacementStage stage(engine);
    stage.beginBlock(nullptr, 64);
    stage.sendMidiNote(1, 36, 1.0f, 60);
    EXPECT_FALSE(stage.hasPendingNoteOffs());
}
