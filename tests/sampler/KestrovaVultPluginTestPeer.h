/*
 * Gives tests references to an engine's internal state and calls to its single steps. inside()
 * returns a peer by value, but its members refer to the engine itself, so a write such as
 * inside(engine).hit_level = 0.5f changes the engine and lasts after the temporary is gone. The
 * peer owns nothing and must not be used after the engine is destroyed.
 */
#pragma once

#include "sampler/KestrovaVultPlugin.h"

// The tests' way into an engine's pick, voice and alignment state.
class KestrovaVultPluginTestPeer
{
public:
    explicit KestrovaVultPluginTestPeer(KestrovaVultPlugin& e)
        : engine(e), voice_position(e.voice_position), voice_active(e.voice_active), voice_gain(e.voice_gain),
          voice_slot(e.voice_slot), samples_since_pick(e.samples_since_pick), last_bank(e.last_bank),
          chosen_slot(e.chosen_slot), hit_level(e.hit_level), mono_input(e.mono_input), align_delay(e.align_delay),
          invert_next(e.invert_next), correlation_disabled(e.correlation_disabled),
          transient_index(e.alignment_result.transient_index)
    {
    }

    void calculate_play_sample(int zone) { engine.calculate_play_sample(zone); }
    void setup_trigger() { engine.setup_trigger(); }
    float schedule_sample_trigger(int slot, float gain, int isRoom)
    {
        return engine.schedule_sample_trigger(slot, gain, isRoom);
    }

    KestrovaVultPlugin& engine;
    // References to whole arrays: the length voice_count stays part of the type.
    int32_t (&voice_position)[KestrovaVultPlugin::voice_count];
    int32_t (&voice_active)[KestrovaVultPlugin::voice_count];
    float (&voice_gain)[KestrovaVultPlugin::voice_count];
    int32_t (&voice_slot)[KestrovaVultPlugin::voice_count];
    int32_t& samples_since_pick;
    int32_t& last_bank;
    int32_t& chosen_slot;
    float& hit_level;
    int32_t& mono_input;
    int32_t& align_delay;
    int32_t& invert_next;
    int32_t& correlation_disabled;
    int32_t& transient_index;
};

inline KestrovaVultPluginTestPeer inside(KestrovaVultPlugin& engine)
{
    return KestrovaVultPluginTestPeer(engine);
}
