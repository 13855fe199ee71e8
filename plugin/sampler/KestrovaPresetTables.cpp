/*
 * Keeps one preset's tables together and owns the lookup table that turns bank, group, sample
 * number and zone into a slot. The position of an entry depends on group_count, so that count has
 * to be set before allocate_sample_lookup_table and before entries are written; changing it later
 * moves the place where banks 1 and 2 are looked up. swap_tables exchanges a filled instance with
 * another one as a whole.
 */
#include "sampler/KestrovaPresetTables.h"

#include <cstdio>
#include <new>
#include <utility>

KestrovaPresetTables::KestrovaPresetTables()
{
    for (int g = 0; g < max_groups; ++g)
        std::snprintf(group_name[g], group_name_size, "%d", g + 1);
    for (int r = 0; r < max_rooms; ++r)
        std::snprintf(room_name[r], room_name_size, "Room %d", r + 1);
    // group_count is still 0 here, so this first table has 1 * 3 * 6545 = 19635 zeros and each
    // lookup yields 0 until entries are set.
    allocate_sample_lookup_table();
}

KestrovaPresetTables::~KestrovaPresetTables() = default;

namespace
{
template <typename T, size_t N>
void swapArray(T (&a)[N], T (&b)[N]) noexcept
{
    // In two-dimensional tables a[i] is a whole row, which std::swap exchanges element by element.
    // For sample_data only the pointers change hands.
    for (size_t i = 0; i < N; ++i)
        std::swap(a[i], b[i]);
}
}

void KestrovaPresetTables::swap_tables(KestrovaPresetTables& other) noexcept
{
    std::swap(sample_count, other.sample_count);
    std::swap(group_count, other.group_count);
    swapArray(sample_name, other.sample_name);
    swapArray(sample_use_level2, other.sample_use_level2);
    swapArray(sample_level, other.sample_level);
    swapArray(sample_level2, other.sample_level2);
    swapArray(sample_length, other.sample_length);
    swapArray(sample_group, other.sample_group);
    swapArray(sample_group_position, other.sample_group_position);
    swapArray(sample_zone, other.sample_zone);
    swapArray(sample_stereo, other.sample_stereo);
    swapArray(sample_bits, other.sample_bits);
    swapArray(sample_file_rate, other.sample_file_rate);
    swapArray(sample_any_bank, other.sample_any_bank);
    swapArray(sample_disabled, other.sample_disabled);
    swapArray(sample_bank, other.sample_bank);
    swapArray(sample_align_offset, other.sample_align_offset);
    swapArray(sample_is_room, other.sample_is_room);
    swapArray(sample_room_flags, other.sample_room_flags);
    swapArray(sample_room_slots, other.sample_room_slots);
    swapArray(sample_data, other.sample_data);
    swapArray(group_name, other.group_name);
    swapArray(group_level, other.group_level);
    swapArray(group_sample_count, other.group_sample_count);
    // Table, size and group_count must move together, since the index check needs all three to
    // belong to the same preset.
    std::swap(sample_lookup, other.sample_lookup);
    std::swap(sample_lookup_size, other.sample_lookup_size);
    std::swap(group_tolerance_db, other.group_tolerance_db);
    std::swap(room_count, other.room_count);
    swapArray(room_name, other.room_name);
    swapArray(room_preset_level, other.room_preset_level);
    swapArray(room_is_direct, other.room_is_direct);
}

bool KestrovaPresetTables::allocate_sample_lookup_table()
{
    sample_lookup.reset();
    sample_lookup_size = 0;
    const int groups = group_count < 0 ? 0 : (group_count > max_slots ? max_slots : group_count);
    // Group numbers run from 0 to group_count inclusive, hence the extra row in each of the three
    // banks.
    const size_t entries = static_cast<size_t>(groups + 1) * 3 * lookup_stride;
    sample_lookup.reset(new (std::nothrow) int16_t[entries]());
    if (!sample_lookup)
    {
        std::printf("Not enough memory to create table - %d\n", sample_count);
        return false;
    }
    sample_lookup_size = entries;
    return true;
}

int KestrovaPresetTables::lookup_slot(int bank, int group, int k, int zone) const noexcept
{
    if (bank < 0 || bank > 2 || group < 0 || group > group_count || k < 0 || k >= slot_entries || zone < 0
        || zone >= zone_entries)
        return 0;
    // Ordered by bank, group, sample, then zone. With group_count 2, bank 1, group 2, k 3 and zone
    // 1 the index is 19635 + 13090 + 51 + 1 = 32777, within the 58905 entries.
    const size_t index = static_cast<size_t>(bank) * (group_count + 1) * lookup_stride
                         + static_cast<size_t>(group) * lookup_stride + static_cast<size_t>(k) * zone_entries + zone;
    return index < sample_lookup_size ? sample_lookup[index] : 0;
}

void KestrovaPresetTables::set_lookup_slot(int bank, int group, int k, int zone, int slot) noexcept
{
    if (bank < 0 || bank > 2 || group < 0 || group > group_count || k < 0 || k >= slot_entries || zone < 0
        || zone >= zone_entries)
        return;
    const size_t index = static_cast<size_t>(bank) * (group_count + 1) * lookup_stride
                         + static_cast<size_t>(group) * lookup_stride + static_cast<size_t>(k) * zone_entries + zone;
    // After a failed allocation the size is 0, so this test also keeps writes away from the null
    // table.
    if (index < sample_lookup_size)
        sample_lookup[index] = static_cast<int16_t>(slot);
}
