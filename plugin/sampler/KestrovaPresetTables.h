#pragma once

#include <cstdint>
#include <memory>

// Everything a load replaces: slot tables, groups, rooms, sample data and the
// lookup table. The engine derives from it so the panel reads the tables as
// engine members; a load fills a separate instance and swaps it in whole.
struct KestrovaPresetTables
{
    static constexpr int max_slots = 384;
    static constexpr int slot_entries = max_slots + 1; // slot 0 is never used
    static constexpr int max_groups = 16;
    static constexpr int zone_entries = 17;                           // zones 1..16
    static constexpr int lookup_stride = slot_entries * zone_entries; // 6545
    static constexpr int sample_name_size = 255;
    static constexpr int group_name_size = 32;
    static constexpr int room_name_size = 32;
    static constexpr int max_rooms = 3;

    KestrovaPresetTables();
    ~KestrovaPresetTables();
    KestrovaPresetTables(const KestrovaPresetTables&) = delete;
    KestrovaPresetTables& operator=(const KestrovaPresetTables&) = delete;

    // Exchanges every table and buffer with other (no allocation).
    void swap_tables(KestrovaPresetTables& other) noexcept;

    // Frees sample_lookup and allocates it again, all zero, for group_count groups.
    // Returns false when the allocation fails (the table is then empty).
    bool allocate_sample_lookup_table();

    // Slot of the k-th sample (k >= 1) of bank/group/zone, 0 when outside the table.
    int lookup_slot(int bank, int group, int k, int zone) const noexcept;
    void set_lookup_slot(int bank, int group, int k, int zone, int slot) noexcept;

    int sample_count = 0;
    int group_count = 0;

    char sample_name[slot_entries][sample_name_size] {};
    uint8_t sample_use_level2[slot_entries] {};
    float sample_level[slot_entries] {};
    float sample_level2[slot_entries] {};
    int32_t sample_length[slot_entries] {};
    int32_t sample_group[slot_entries] {};
    int32_t sample_group_position[slot_entries] {};
    int32_t sample_zone[slot_entries] {};
    uint8_t sample_stereo[slot_entries] {};
    uint8_t sample_bits[slot_entries] {};
    int32_t sample_file_rate[slot_entries] {};
    uint8_t sample_any_bank[slot_entries] {};
    uint8_t sample_disabled[slot_entries] {};
    uint8_t sample_bank[slot_entries] {};
    int32_t sample_align_offset[slot_entries] {};
    uint8_t sample_is_room[slot_entries] {};
    uint8_t sample_room_flags[slot_entries][max_rooms] {};
    int32_t sample_room_slots[slot_entries][max_rooms] {};
    std::unique_ptr<float[]> sample_data[slot_entries];

    char group_name[max_groups][group_name_size] {};
    // 1-based; sized for the most groups legacy level grouping can form.
    float group_level[slot_entries] {};
    int32_t group_sample_count[3][slot_entries][zone_entries] {};
    std::unique_ptr<int16_t[]> sample_lookup;
    size_t sample_lookup_size = 0;
    double group_tolerance_db = 0.0;

    uint8_t room_count = 0;
    char room_name[max_rooms][room_name_size] {};
    float room_preset_level[max_rooms] {};
    int32_t room_is_direct[max_rooms] {};
};
