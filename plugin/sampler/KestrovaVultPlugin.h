#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sampler/KestrovaPresetTables.h"
#include "sampler/PresetStaging.h"
#include "sampler/RecursivePiMutex.h"

class Cdrum_replace;
class OnsetDetector;

// The drum-replacement engine of one stem: detects the stem's hits, picks a
// sample per hit from the loaded preset, lines its attack up with the stem's,
// plays it on up to 16 voices and blends the result with the delayed stem.
//
// Threads: processReplacing runs on the audio thread and only ever try-locks.
// The load_* calls run on the message thread: they read, convert and analyse
// the file without any lock the audio thread uses, and swap the finished
// preset in under process_lock (a block that meets the swap comes out
// silent). A failed load changes nothing and the previous preset keeps playing.
class KestrovaVultPlugin : public KestrovaPresetTables
{
public:
    static constexpr int voice_count = 16;

    KestrovaVultPlugin();
    virtual ~KestrovaVultPlugin();
    KestrovaVultPlugin(const KestrovaVultPlugin&) = delete;
    KestrovaVultPlugin& operator=(const KestrovaVultPlugin&) = delete;

    // Derives total_latency from sample_rate (the argument is ignored) and
    // rebuilds the dry delay ring. Not for the audio thread.
    void compute_total_latency(int ignored = 0);

    // One block of two channels; inputs and outputs may be the same arrays.
    virtual void processReplacing(float** inputs, float** outputs, int numSamples);

    // Staged loads; each returns true on success. On failure the previous
    // preset stays loaded and playing. The file is converted to sample_rate
    // as it is when the call starts.
    bool load_preset(const std::string& path); // ".vek"
    bool load_wav(const std::string& path);    // ".wav"
    bool load_aiff(const std::string& path);   // ".aif", ".aiff"
    // Dispatches on the lower-case extension; false for any other extension.
    bool load_file(const std::string& path);
    static bool is_supported_extension(const std::string& path);

    // A load in two steps, so that reading and converting a file can run off
    // the message thread: new_prepared_file (message thread) notes the
    // engine's rate and kept group names; prepare_file (any thread) reads and
    // stages the file into it, touching no engine; apply_prepared (message
    // thread) swaps it in. load_file does all three at once.
    struct PreparedFile;
    std::unique_ptr<PreparedFile> new_prepared_file() const;
    static bool prepare_file(PreparedFile& prepared, const std::string& path);
    // False when the engine's rate changed since new_prepared_file (the
    // staged samples would play at the wrong speed); nothing changes then.
    bool apply_prepared(PreparedFile& prepared);

    // Settings. The stem processor and the replacement panel write these
    // without locks; the audio thread reads them once per value.
    int sample_rate = 44100;
    std::atomic<float> trigger_threshold { 0.187928f };
    std::atomic<float> blend { 1.0f };
    std::atomic<uint8_t> midi_out_enabled { 0 };
    std::atomic<int32_t> midi_note { 60 };
    std::atomic<int32_t> midi_channel { 1 };
    std::atomic<float> room_level[max_rooms] { { 0.0f }, { 0.0f }, { 0.0f } };
    std::function<void(int channel, int note, float velocity, int sampleOffset)> midiOutCallback;
    // Receives the level of every started hit (the replacement panel's
    // trigger marks). Called on the audio thread; unset means no marks.
    std::function<void(float level)> triggerMarkCallback;

    int32_t total_latency = 3528;

    // Detection threshold for a sensitivity in dB (-96.3..0): the linear level
    // above the 16-bit floor, limited to 0..1.
    static float threshold_for_sensitivity(float sensitivityDb) noexcept;

    // Stops every voice.
    void stop_all_voices() noexcept;

private:
    friend class KestrovaVultPluginTestPeer;

    // Voices.
    int32_t voice_position[voice_count] {};
    int32_t voice_active[voice_count] {};
    float voice_gain[voice_count] {};
    int32_t voice_slot[voice_count] {};
    int32_t voice_invert[voice_count] {};
    // Bit v set while voice_active[v] is: the sample loop visits only these.
    uint32_t active_voices = 0;
    static_assert(voice_count <= 32, "one bit per voice");

    // Pick and hit state.
    int32_t samples_since_pick = 0;
    int32_t last_bank = 1;
    int32_t chosen_group = 1;
    int32_t chosen_slot = 0;
    int32_t last_slot = -1;
    float hit_level = 0.0f;
    int32_t block_offset = 0;
    int32_t mono_input = 0;

    // Detection and alignment state.
    int32_t onset_hop = 256;
    int32_t onset_window = 512;
    int32_t onset_pending = 0;
    int32_t samples_since_onset = 0;
    int32_t retrigger_countdown = 0;
    int32_t hit_scheduled = 0;
    int32_t samples_since_hit = 0;
    int32_t align_delay = 0;
    int32_t align_shift = 0;
    int32_t trigger_armed = 0;
    int32_t samples_since_armed = 0;
    int32_t armed_bias = -2;
    int32_t trigger_base = 0;
    int32_t invert_next = 0;
    int32_t correlation_failures = 0;
    int32_t correlation_disabled = 0;
    int32_t props_changed = 0;

    struct AlignmentResult
    {
        uint8_t polarity = 0;
        int32_t sample_rate = 0;
        int32_t transient_index = 0;
        int32_t positive_offset = 0;
        int32_t negative_offset = 0;
    } alignment_result;

    // Picks chosen_slot for the current hit.
    void calculate_play_sample(int zone);
    // Starts the main sample and its room samples for the current pick.
    void setup_trigger(int ignored = 0);
    // Starts one voice; returns the level factor it applied (hit_level).
    float schedule_sample_trigger(int slot, float gain, int isRoom, int ignored = 0);
    // One value of one channel (in is read before out is written).
    void process_sample(int channel, float* out, float* in);

    // Parses a file's bytes into a staged preset at engineRate; false when it refuses them.
    using StageFile = bool (*)(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged);
    // Reads the whole file, stages it with `stage` and swaps it in.
    bool load_with(const std::string& path, StageFile stage, bool clearsHitState);
    static bool prepare_with(PreparedFile& prepared, const std::string& path, StageFile stage, bool clearsHitState);
    bool load_staged(StagedPreset& staged, bool clearsHitState);
    void clear_hit_state() noexcept;
    void detect(float d) noexcept;
    void decide_hit() noexcept;
    void write_trigger_mark(float level) noexcept;
    float next_random() noexcept;
    float roomLevel(int room) const noexcept;

    RecursivePiMutex process_lock;
    RecursivePiMutex load_lock;
    RecursivePiMutex unload_lock;

    std::unique_ptr<OnsetDetector> onset_detector;
    std::unique_ptr<Cdrum_replace> drum_replace;

    // Detection history ring of 9N values, and its copy oldest first.
    std::unique_ptr<float[]> hit_history;
    std::unique_ptr<float[]> hit_history_linear;
    int32_t hit_history_length = 0;
    int32_t hit_history_write = 0;
    int32_t hit_history_read = 0;

    std::unique_ptr<float[]> dry_ring;
    int32_t dry_ring_size = 1;
    int32_t dry_write = 0;
    int32_t dry_read = 0;

    float frame_detection_sample = 0.0f;
    float block_blend = 1.0f;
    uint32_t random_state = 0x2545f491u;
};

// A file read and staged for an engine running at `rate`, waiting to be
// swapped in.
struct KestrovaVultPlugin::PreparedFile
{
    StagedPreset staged;
    int rate = 44100;
    bool clearsHitState = true;
};
