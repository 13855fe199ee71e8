/*
 * Replaces drum hits in a stereo stream with samples while the dry signal runs through a delay
 * ring. Each frame feeds the mean of both inputs to detect, which waits after an onset, lets
 * decide_hit measure the hit, pick a slot and work out the timing, and later starts voices through
 * setup_trigger. process_sample mixes those voices with the delayed input, so the delay is the
 * time available for deciding. Files are read and staged under load_lock only; load_staged then
 * swaps the result in under process_lock, which a running block holds too.
 */
#include "sampler/KestrovaVultPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/RegularFile.h"
#include "sampler/CSnippet.h"
#include "sampler/OnsetDetector.h"
#include "sampler/PresetStaging.h"

namespace
{
// Only has to exceed alternation_window_seconds times the sample rate, for example 128640 at
// 192000 Hz, so a capped counter still reads as a long pause.
constexpr int pick_counter_cap = 1000000;
// Frame counters stop here instead of overflowing during endless playback.
constexpr int32_t counter_cap = 1 << 30;
constexpr float alternation_window_seconds = 0.670f;
constexpr float retrigger_seconds = 0.040f;
constexpr float latency_base_frames = 3528.0f;
constexpr float latency_base_rate = 44100.0f;
constexpr int history_hops = 9;
constexpr float correlation_accept_score = 40.0f;
constexpr float hit_analysis_factor = 1.1f;
constexpr int play_zone = 1;
constexpr float output_gain = 1.0f;
// A preset's samples fill at most max_preset_frames of stereo 32-bit values;
// a larger file is not one of ours.
constexpr size_t max_file_bytes = static_cast<size_t>(max_preset_frames) * 2 * 4 + (size_t(1) << 20);

// Limits an input value to -1..1; a NaN counts as silence.
inline float limitInput(float x) noexcept
{
    // NaN is the one value that differs from itself; std::clamp alone would let it through into
    // the ring and the hit history.
    if (!(x == x))
        return 0.0f;
    return std::clamp(x, -1.0f, 1.0f);
}

inline void bump(int32_t& counter) noexcept
{
    if (counter < counter_cap)
        ++counter;
}

// The hop grows with the rate so that it covers a similar time: 256 frames are 5.8 ms at 44100 Hz,
// 512 are 5.3 ms at 96000 Hz.
int onsetHopFor(int rate)
{
    if (rate <= 48000)
        return 256;
    if (rate <= 96000)
        return 512;
    return 1024;
}

std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "/kits.v2/kick" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot);
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}
}

KestrovaVultPlugin::KestrovaVultPlugin()
{
    std::fprintf(stderr, "Kestrova Plugin\n");
    // The hop comes first because the window, the history length and the detector derive from it.
    // At hop 256 the history holds 9 * 256 = 2304 values.
    onset_hop = onsetHopFor(sample_rate);
    onset_window = 2 * onset_hop;
    hit_history_length = history_hops * onset_hop;
    hit_history.reset(new float[hit_history_length]());
    hit_history_linear.reset(new float[hit_history_length]());
    hit_history_write = 0;
    hit_history_read = 1 % hit_history_length;
    onset_detector = std::make_unique<OnsetDetector>(onset_hop);
    drum_replace = std::make_unique<Cdrum_replace>(sample_rate);
    compute_total_latency();
}

KestrovaVultPlugin::~KestrovaVultPlugin()
{
    {
        std::lock_guard<RecursivePiMutex> guard(unload_lock);
        for (auto& data : sample_data)
            data.reset();
    }
    std::fprintf(stderr, "Kestrova thread cleanup\n");
    drum_replace.reset();
    sample_lookup.reset();
    hit_history.reset();
    hit_history_linear.reset();
    dry_ring.reset();
    onset_detector.reset();
    std::fprintf(stderr, "Kestrova unload\n");
}

void KestrovaVultPlugin::compute_total_latency(int)
{
    const int rate = sample_rate > 0 ? sample_rate : 0;
    const float frames = static_cast<float>(rate) / latency_base_rate * latency_base_frames;
    const int latency = static_cast<int>(frames);
    const int size = latency > 0 ? 2 * latency : 1;
    // Allocated before the lock is taken, so a block is not shut out while memory is obtained and
    // zeroed.
    std::unique_ptr<float[]> ring(new float[size]());
    {
        // A prepare while a block runs must not pull the ring away under it.
        std::lock_guard<RecursivePiMutex> guard(process_lock);
        total_latency = latency;
        dry_ring = std::move(ring);
        dry_ring_size = size;
        // The ring holds left and right values in turn. Reading starts two places ahead of
        // writing, so a value comes out size - 2 steps later: with 7056 values at 44100 Hz that is
        // 7054 steps, or 3527 frames. Both positions must be reset together with the ring.
        dry_write = size - 1;
        dry_read = 1 % size;
    }
    std::printf("compute_total_latency: %f\n", rate > 0 ? static_cast<double>(latency) * 1000.0 / rate : 0.0);
}

void KestrovaVultPlugin::processReplacing(float** inputs, float** outputs, int numSamples)
{
    block_offset = 0;
    if (numSamples <= 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr
        || outputs[0] == nullptr || outputs[1] == nullptr)
        return;
    // The audio thread does not wait for a load or a prepare that holds the lock; it gives up this
    // block and makes it silent.
    if (!process_lock.try_lock())
    {
        for (int c = 0; c < 2; ++c)
        {
            if (inputs[c] != nullptr)
                std::fill(inputs[c], inputs[c] + numSamples, 0.0f);
            if (outputs[c] != nullptr)
                std::fill(outputs[c], outputs[c] + numSamples, 0.0f);
        }
        return;
    }
    mono_input = inputs[0] == inputs[1] ? 1 : 0;
    // A blend outside 0..1 (or not a number) would let the mix blow up.
    const float requestedBlend = blend.load(std::memory_order_relaxed);
    // A NaN fails both comparisons and ends up as 1, the replacement signal alone.
    block_blend = requestedBlend >= 0.0f ? std::min(requestedBlend, 1.0f) : (requestedBlend < 0.0f ? 0.0f : 1.0f);
    for (int i = 0; i < numSamples; ++i)
    {
        // Read the frame's two inputs before channel 0's output is written:
        // with one shared buffer that output would otherwise become channel
        // 1's input. The detection sample is their mean.
        float left = inputs[0][i];
        float right = inputs[1][i];
        const float limitedLeft = limitInput(left);
        frame_detection_sample = mono_input ? limitedLeft : 0.5f * (limitedLeft + limitInput(right));
        // Channel 0 must go first: it runs the detection for the frame, and the ring and the
        // voices expect left before right.
        process_sample(0, outputs[0] + i, &left);
        process_sample(1, outputs[1] + i, &right);
        ++block_offset;
    }
    process_lock.unlock();
}

void KestrovaVultPlugin::process_sample(int channel, float* out, float* in)
{
    const float x = limitInput(*in);
    if (samples_since_pick < pick_counter_cap)
        ++samples_since_pick;
    float output = 0.0f;
    dry_ring[dry_write] = x;

    // Runs before the mixing, so a voice started by this frame plays its first value in this same
    // call, on the left channel.
    if (channel == 0)
        detect(frame_detection_sample);

    if (sample_count > 0)
    {
        // The sounding voices in ascending order, as the sum always ran.
        for (uint32_t sounding = active_voices; sounding != 0; sounding &= sounding - 1)
        {
            const int v = __builtin_ctz(sounding);
            const int slot = voice_slot[v];
            const bool playable = slot > 0 && slot <= max_slots && sample_data[slot] != nullptr
                                  && voice_position[v] >= 0 && voice_position[v] < sample_length[slot];
            // A voice is freed on the call after its last value, or at once when its slot has no
            // data. Its flag and its mask bit must be cleared together.
            if (!playable)
            {
                voice_active[v] = 0;
                active_voices &= ~(1u << v);
                continue;
            }
            const float value = sample_data[slot][voice_position[v]] * voice_gain[v];
            output += voice_invert[v] ? -value : value;
            // Advances one value per call, not per frame, because sample data is interleaved like
            // the output.
            ++voice_position[v];
        }
    }

    output *= output_gain;
    *out = block_blend * output + (1.0f - block_blend) * dry_ring[dry_read];
    if (++dry_write >= dry_ring_size)
        dry_write = 0;
    if (++dry_read >= dry_ring_size)
        dry_read = 0;
}

void KestrovaVultPlugin::detect(float d) noexcept
{
    const int N = onset_hop;
    hit_history[hit_history_write] = d;
    // push stands first so that the detector receives each value even while the retrigger
    // countdown blocks its result. An onset found during the wait for a decision starts that wait
    // again.
    if (onset_detector->push(d) && retrigger_countdown == 0)
    {
        samples_since_onset = 0;
        onset_pending = 1;
    }

    // Waits two hops, 512 frames at hop 256, so that the history contains the hit itself. Testing
    // for equality gives each onset one decision, even if decide_hit rejects it and onset_pending
    // stays set.
    if (onset_pending == 1 && samples_since_onset == 2 * N)
        decide_hit();

    if (sample_count > 0)
    {
        if (hit_scheduled == 1 && samples_since_hit >= align_delay)
        {
            // A wait that is already running keeps its start.
            if (trigger_armed == 0)
            {
                trigger_armed = 1;
                samples_since_armed = 0;
                armed_bias = -2;
            }
            onset_pending = 0;
            hit_scheduled = 0;
        }
        // Counts down to the start of the sample. At 44100 Hz and hop 256 trigger_base is 3528 -
        // 2304 = 1224, so with armed_bias -2 and no shift the wait is 1226 frames; a shift of 30
        // shortens it to 1196. The 64-bit sum cannot overflow on extreme shifts.
        if (trigger_armed == 1
            && static_cast<int64_t>(samples_since_armed)
                   >= static_cast<int64_t>(trigger_base) - armed_bias - align_shift)
        {
            trigger_armed = 0;
            setup_trigger();
        }
    }

    bump(samples_since_armed);
    bump(samples_since_onset);
    bump(samples_since_hit);
    if (++hit_history_write >= hit_history_length)
        hit_history_write = 0;
    if (++hit_history_read >= hit_history_length)
        hit_history_read = 0;
    if (retrigger_countdown > 0)
        --retrigger_countdown;
}

void KestrovaVultPlugin::decide_hit() noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < hit_history_length; ++i)
        peak = std::max(peak, std::fabs(hit_history[i]));
    // The small addend keeps pure silence from passing a threshold of 0. Written as a negation so
    // that a NaN threshold rejects the hit.
    if (!(peak >= trigger_threshold.load(std::memory_order_relaxed) + 1e-10f))
        return;

    hit_level = peak;
    retrigger_countdown = static_cast<int32_t>(retrigger_seconds * static_cast<float>(sample_rate));
    // The callback runs on the audio thread with process_lock held; block_offset gives the hit's
    // frame within the current block.
    if (midi_out_enabled.load(std::memory_order_relaxed) == 1 && midiOutCallback)
        midiOutCallback(midi_channel.load(std::memory_order_relaxed), midi_note.load(std::memory_order_relaxed),
                        std::clamp(peak, 0.0f, 1.0f), block_offset);
    if (sample_count <= 0)
    {
        if (midi_out_enabled.load(std::memory_order_relaxed) == 1)
            write_trigger_mark(peak);
        return;
    }

    // Oldest first: the value after the newest one is the oldest.
    const int L = hit_history_length;
    // With L = 2304 and the newest value at 100, copying starts at 101, wraps to 0 at i = 2203 and
    // ends with the newest at i = 2303.
    const int oldest = hit_history_write + 1 >= L ? 0 : hit_history_write + 1;
    float level = 0.0f;
    for (int i = 0; i < L; ++i)
    {
        int index = oldest + i;
        if (index >= L)
            index -= L;
        hit_history_linear[i] = hit_history[index];
        level = std::max(level, std::fabs(hit_history_linear[i]));
    }
    hit_level = level;
    // Needs hit_level, and must precede the correlation, which compares the hit with the snippet
    // of chosen_slot.
    calculate_play_sample(play_zone);

    unsigned transient = 0;
    int positiveOffset = 0;
    int negativeOffset = 0;
    bool inverted = false;
    drum_replace->transientDetection(hit_history_linear.get(), static_cast<unsigned>(L - 1), transient, positiveOffset,
                                     negativeOffset, inverted, static_cast<unsigned>(std::max(chosen_slot, 0)),
                                     props_changed != 0, false, false, hit_analysis_factor);
    alignment_result.polarity = inverted ? 1 : 0;
    alignment_result.sample_rate = sample_rate;
    alignment_result.transient_index = static_cast<int32_t>(transient);
    alignment_result.positive_offset = positiveOffset;
    alignment_result.negative_offset = negativeOffset;

    // Correlations are scaled by 100, so the limit of 40 means 0.4 in the better of the two
    // polarities.
    const float score = 100.0f * std::max(drum_replace->best_positive, drum_replace->best_negative);
    if (correlation_disabled == 0 && score >= correlation_accept_score)
    {
        // The correlation already gives the sample's place against the hit, so no further delay
        // for the attack is added. An offset of -30 becomes a shift of 30 and starts the sample 30
        // frames earlier.
        align_shift = -(inverted ? negativeOffset : positiveOffset);
        invert_next = inverted ? 1 : 0;
        align_delay = 0;
        correlation_failures = 0;
    }
    else
    {
        if (correlation_disabled == 0)
        {
            // Tested before counting, so the sixth failure in a row switches correlation results
            // off until the next load; one success resets the count.
            if (correlation_failures > 4)
                correlation_disabled = 1;
            ++correlation_failures;
        }
        const int slot = chosen_slot > 0 && chosen_slot <= max_slots ? chosen_slot : 0;
        // Fallback: the slot's stored attack offset sets the shift and the attack position found
        // in the hit sets the delay. invert_next keeps its previous value. An invalid slot uses
        // entry 0 to stay inside the table.
        align_shift = sample_align_offset[slot];
        align_delay = static_cast<int32_t>(transient);
    }
    trigger_base = total_latency - history_hops * onset_hop;
    props_changed = 0;
    hit_scheduled = 1;
    samples_since_hit = 0;
}

float KestrovaVultPlugin::next_random() noexcept
{
    // xorshift32: the audio thread must not take the C library's generator lock.
    random_state ^= random_state << 13;
    // A state of 0 would stay 0 for good, so random_state must start as something else. The top 24
    // bits fit a float exactly, which keeps the result below 1.
    random_state ^= random_state >> 17;
    random_state ^= random_state << 5;
    return static_cast<float>(random_state >> 8) * (1.0f / 16777216.0f);
}

void KestrovaVultPlugin::calculate_play_sample(int zone)
{
    if (zone < 1 || zone >= zone_entries)
        zone = play_zone;
    int bank = 1;
    // Hits in quick succession alternate between banks 1 and 2; after a pause the choice starts
    // again with bank 1.
    if (static_cast<float>(samples_since_pick) < static_cast<float>(sample_rate) * alternation_window_seconds
        && last_bank == 1)
        bank = 2;
    last_bank = bank;
    samples_since_pick = 0;

    chosen_group = 1;
    float best = 1.0f;
    const int groups = std::clamp(group_count, 1, max_slots);
    for (int g = 1; g <= groups; ++g)
    {
        if (group_sample_count[bank][g][zone] > 0)
        {
            const float distance = std::fabs(group_level[g] - hit_level);
            // Picks the group whose level is nearest to the hit. Levels 0.2, 0.6 and 0.9 with a
            // hit of 0.7 give distances 0.5, 0.1 and 0.2, so group 2 wins. On a tie the lower
            // group stays, and without a match within 1.0 group 1 is used.
            if (distance < best)
            {
                best = distance;
                chosen_group = g;
            }
        }
    }

    const int n = group_sample_count[bank][chosen_group][zone];
    if (n >= 1)
    {
        // Redraws to avoid playing the same slot twice running, but gives up after ten draws, so a
        // group with a single sample still plays. With n = 0 chosen_slot keeps its earlier value.
        for (int draw = 0; draw < 10; ++draw)
        {
            const float r = static_cast<float>(n - 1) * next_random();
            // Rounds to the nearest number: n = 4 and a random 0.6 give r = 1.8, k = 2 and thus
            // the third sample. The first and last samples cover half a step each, so they come up
            // half as often as the others.
            const int k = static_cast<int>(r + 0.49999997f);
            chosen_slot = lookup_slot(bank, chosen_group, k + 1, zone);
            if (chosen_slot != last_slot)
                break;
        }
    }
    last_slot = chosen_slot;
}

float KestrovaVultPlugin::roomLevel(int room) const noexcept
{
    const float level = room_level[room].load(std::memory_order_relaxed);
    return std::isfinite(level) ? level : 0.0f;
}

float KestrovaVultPlugin::threshold_for_sensitivity(float sensitivityDb) noexcept
{
    constexpr float floor = 1.0f / 65536.0f;
    // Also catches NaN. The limit lies just above the level of floor, about -96.33 dB.
    if (!(sensitivityDb > -96.3f))
        return 0.0f;
    const float linear = std::pow(10.0f, 0.05f * std::min(sensitivityDb, 0.0f));
    // Stretches floor..1 to 0..1, so 0 dB gives exactly 1 and -20 dB gives about 0.09999.
    return std::clamp((linear - floor) / (1.0f - floor), 0.0f, 1.0f);
}

void KestrovaVultPlugin::setup_trigger(int)
{
    const int slot = chosen_slot;
    // Slot 0 is what a load leaves behind, so a hit decided before the load starts nothing unless
    // a new pick comes first.
    if (slot < 1 || slot > max_slots)
        return;
    float mainGain = 1.0f;
    if (room_is_direct[1])
        mainGain = roomLevel(1);
    else if (room_is_direct[2])
        mainGain = roomLevel(2);
    schedule_sample_trigger(slot, mainGain, 0);
    // Rooms start in the same call as the main sample and so stay in step with it. A room at level
    // 0 takes no voice.
    for (int r = 0; r < max_rooms; ++r)
    {
        const float level = roomLevel(r);
        const int roomSlot = sample_room_slots[slot][r];
        if (sample_room_flags[slot][r] && level > 0.0f && roomSlot >= 1 && roomSlot <= max_slots)
            schedule_sample_trigger(roomSlot, level, 1);
    }
}

float KestrovaVultPlugin::schedule_sample_trigger(int slot, float gain, int isRoom, int)
{
    if (slot < 1 || slot > max_slots)
        return hit_level;
    int voice = -1;
    for (int v = 0; v < voice_count; ++v)
    {
        if (!voice_active[v])
        {
            voice = v;
            break;
        }
    }
    if (voice < 0)
    {
        // All busy: take over the one furthest through its sample.
        float best = 0.0f;
        voice = 0;
        for (int v = 0; v < voice_count; ++v)
        {
            const int length = sample_length[std::clamp(voice_slot[v], 0, max_slots)];
            // Compares progress, not position: 900 of 1000 values (0.9) is taken over before 3000
            // of 10000 (0.3). A voice whose slot has no length counts as finished.
            const float ratio = length > 0 ? static_cast<float>(voice_position[v]) / static_cast<float>(length) : 1.0f;
            if (v == 0)
                best = std::max(ratio, 0.0f);
            else if (ratio > best)
            {
                best = ratio;
                voice = v;
            }
        }
    }
    voice_slot[voice] = slot;
    voice_position[voice] = 0;
    voice_active[voice] = 1;
    active_voices |= 1u << voice;
    voice_invert[voice] = invert_next;
    // Scales the sample from its stored level to that of the hit: 0.4 against 0.8 gives 0.5. A
    // stored level of 0 or less makes the voice silent instead of dividing by it.
    const float factor = sample_level[slot] > 0.0f ? hit_level / sample_level[slot] : 0.0f;
    voice_gain[voice] = factor * gain;
    // Room voices leave no mark, so a hit gives one mark however many rooms sound.
    if (isRoom == 0)
        write_trigger_mark(hit_level * 1.0f);
    return hit_level;
}

void KestrovaVultPlugin::write_trigger_mark(float level) noexcept
{
    if (triggerMarkCallback)
        triggerMarkCallback(level);
}

void KestrovaVultPlugin::stop_all_voices() noexcept
{
    for (int v = 0; v < voice_count; ++v)
    {
        voice_active[v] = 0;
        voice_position[v] = 0;
    }
    active_voices = 0;
}

// Drops an onset or hit still waiting for its time, but leaves the retrigger countdown running.
void KestrovaVultPlugin::clear_hit_state() noexcept
{
    onset_pending = 0;
    hit_scheduled = 0;
    samples_since_onset = 0;
    samples_since_hit = 0;
    trigger_armed = 0;
    samples_since_armed = 0;
}

// Has to list the same extensions as load_file and prepare_file, which also must agree on the
// clearsHitState value for each type.
bool KestrovaVultPlugin::is_supported_extension(const std::string& path)
{
    const auto ext = lowerExtension(path);
    return ext == ".vek" || ext == ".wav" || ext == ".aif" || ext == ".aiff";
}

bool KestrovaVultPlugin::load_file(const std::string& path)
{
    const auto ext = lowerExtension(path);
    if (ext == ".vek")
        return load_preset(path);
    if (ext == ".wav")
        return load_wav(path);
    if (ext == ".aif" || ext == ".aiff")
        return load_aiff(path);
    return false;
}

bool KestrovaVultPlugin::load_preset(const std::string& path)
{
    return load_with(path, stage_vek_preset, true);
}

bool KestrovaVultPlugin::load_wav(const std::string& path)
{
    return load_with(path, stage_wav_sample, false);
}

bool KestrovaVultPlugin::load_aiff(const std::string& path)
{
    return load_with(path, stage_aiff_sample, true);
}

std::unique_ptr<KestrovaVultPlugin::PreparedFile> KestrovaVultPlugin::new_prepared_file() const
{
    auto prepared = std::make_unique<PreparedFile>();
    // Records the rate the file is staged for, so that apply_prepared can notice a change of rate
    // in between.
    prepared->rate = sample_rate;
    // Legacy presets keep the group names of the preset before them.
    std::memcpy(prepared->staged.tables->group_name, group_name, sizeof(group_name));
    return prepared;
}

// Works on prepared alone and leaves the playing tables untouched. The file's bytes are gone on
// return, so a stage function must not keep pointers into them.
bool KestrovaVultPlugin::prepare_with(PreparedFile& prepared, const std::string& path, StageFile stage,
                                      bool clearsHitState)
{
    std::vector<uint8_t> bytes;
    if (!platform::readRegularFile(path, max_file_bytes, bytes))
        return false;
    prepared.clearsHitState = clearsHitState;
    return stage(bytes.data(), bytes.size(), prepared.rate, prepared.staged);
}

bool KestrovaVultPlugin::prepare_file(PreparedFile& prepared, const std::string& path)
{
    const auto ext = lowerExtension(path);
    if (ext == ".vek")
        return prepare_with(prepared, path, stage_vek_preset, true);
    if (ext == ".wav")
        return prepare_with(prepared, path, stage_wav_sample, false);
    if (ext == ".aif" || ext == ".aiff")
        return prepare_with(prepared, path, stage_aiff_sample, true);
    return false;
}

bool KestrovaVultPlugin::apply_prepared(PreparedFile& prepared)
{
    std::lock_guard<RecursivePiMutex> guard(load_lock);
    // The staged data was made for another rate, so it is refused and the current preset stays.
    if (prepared.rate != sample_rate)
        return false;
    return load_staged(prepared.staged, prepared.clearsHitState);
}

bool KestrovaVultPlugin::load_with(const std::string& path, StageFile stage, bool clearsHitState)
{
    std::lock_guard<RecursivePiMutex> guard(load_lock);
    auto prepared = new_prepared_file();
    if (!prepare_with(*prepared, path, stage, clearsHitState))
        return false;
    // Takes load_lock a second time on this thread, which works because the mutex is recursive.
    // Holding it throughout keeps another load from slipping in between staging and swapping.
    return apply_prepared(*prepared);
}

bool KestrovaVultPlugin::load_staged(StagedPreset& staged, bool clearsHitState)
{
    {
        std::lock_guard<RecursivePiMutex> guard(process_lock);
        // Tables and analysis must change under one lock, since the same slot numbers index both.
        // Afterwards staged holds the previous preset.
        swap_tables(*staged.tables);
        drum_replace.swap(staged.analysis);
        stop_all_voices();
        if (clearsHitState)
            clear_hit_state();
        correlation_failures = 0;
        correlation_disabled = 0;
        invert_next = 0;
        // Makes the next hit start its polarity votes afresh, as the old ones belong to other
        // samples.
        props_changed = 1;
        // Slots of the previous preset mean nothing in this one.
        chosen_slot = 0;
        // Matches no slot number, so the first draw from the new preset does not count as a
        // repeat.
        last_slot = -1;
        for (int r = 0; r < max_rooms; ++r)
            room_level[r].store(room_preset_level[r], std::memory_order_relaxed);
    }
    // The previous preset's buffers are freed here, outside the lock.
    return true;
}
