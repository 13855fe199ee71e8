/*
 * Builds the tables that lead from bank, group, position and zone to a sample slot. Presets with
 * stored groups go through explicitTables, which sorts the samples by their own fields; others go
 * through legacyTables, which first forms groups from the sample levels and overwrites the group
 * fields. Slots, groups, zones and positions count from 1, and 0 means none. The slot fields must
 * be complete before calculate_sample_props runs.
 */
#include "sampler/SampleTables.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using Tables = KestrovaPresetTables;

bool inBank(const Tables& t, int s, int bank)
{
    if (t.sample_any_bank[s])
        return true;
    return t.sample_bank[s] == 0 || t.sample_bank[s] == bank;
}

void clearCounts(Tables& t)
{
    std::memset(t.group_sample_count, 0, sizeof t.group_sample_count);
    std::memset(t.sample_group_position, 0, sizeof t.sample_group_position);
}

// Relies on a lookup table allocated beforehand, unlike legacyTables, which allocates its own.
void explicitTables(Tables& t)
{
    clearCounts(t);
    const int n = std::min(t.sample_count, Tables::max_slots);
    const int groups = std::min(t.group_count, Tables::max_slots);
    for (int g = 1; g <= groups; ++g)
        for (int z = 1; z < Tables::zone_entries; ++z)
            for (int b = 1; b <= 2; ++b)
            {
                int k = 0;
                for (int s = 1; s <= n; ++s)
                {
                    if (t.sample_zone[s] != z || t.sample_group[s] != g || t.sample_disabled[s] || t.sample_is_room[s]
                        || !inBank(t, s, b))
                        continue;
                    ++k;
                    t.set_lookup_slot(b, g, k, z, s);
                    // A sample in both banks is numbered once per bank, and the position from bank
                    // 2 is the one that stays.
                    t.sample_group_position[s] = k;
                }
                t.group_sample_count[b][g][z] = k;
            }
}

float legacyLevel(const Tables& t, int s)
{
    return t.sample_use_level2[s] ? t.sample_level2[s] : t.sample_level[s];
}

double legacyDb(float level)
{
    if (level >= 1.0f)
        return 6.02 * std::log2(static_cast<double>(level)) - 96.32;
    return -96.3;
}

void legacyTables(Tables& t)
{
    double tolerance = t.group_tolerance_db;
    // Negated so that NaN also falls back to 0.1.
    if (!(tolerance > 0.0))
        tolerance = 0.1;
    if (tolerance > 32768.0)
        tolerance = 32768.0;
    const int n = std::min(t.sample_count, Tables::max_slots);

    std::vector<int> group(static_cast<size_t>(n + 1), 0);
    int c = 0;
    for (int i = 1; i <= n; ++i)
    {
        if (t.sample_disabled[i])
            continue;
        // Every enabled sample draws a new number and gives it to the still ungrouped samples
        // within the tolerance. With absolute dB values 10, 10 and 20 and tolerance 0.1, sample 1
        // takes samples 1 and 2, number 2 goes to nobody and sample 3 gets 3; the renumbering
        // below turns 1, 1, 3 into 1, 1, 2.
        ++c;
        const double di = std::fabs(legacyDb(legacyLevel(t, i)));
        for (int j = 1; j <= n; ++j)
            if (!t.sample_disabled[j] && group[static_cast<size_t>(j)] == 0
                && std::fabs(di - std::fabs(legacyDb(legacyLevel(t, j)))) < tolerance)
                group[static_cast<size_t>(j)] = c;
    }

    // Renumber the groups in use 1, 2, 3 ...
    std::vector<int> renumbered(static_cast<size_t>(c + 1), 0);
    int used = 0;
    for (int g = 1; g <= c; ++g)
        for (int s = 1; s <= n; ++s)
            if (group[static_cast<size_t>(s)] == g)
            {
                renumbered[static_cast<size_t>(g)] = ++used;
                break;
            }
    std::vector<int> firstMember(static_cast<size_t>(used + 1), 0);
    std::vector<int> size(static_cast<size_t>(used + 1), 0);
    for (int s = 1; s <= n; ++s)
    {
        // Disabled samples still hold group 0, and renumbered[0] is 0, so they end up without
        // group or position.
        const int g = renumbered[static_cast<size_t>(group[static_cast<size_t>(s)])];
        t.sample_group[s] = g;
        t.sample_group_position[s] = 0;
        if (g == 0)
            continue;
        if (firstMember[static_cast<size_t>(g)] == 0)
            firstMember[static_cast<size_t>(g)] = s;
        t.sample_group_position[s] = ++size[static_cast<size_t>(g)];
    }

    // One level per distinct group level, in group order.
    int levels = 0;
    for (int g = 1; g <= used; ++g)
    {
        const float level = legacyLevel(t, firstMember[static_cast<size_t>(g)]);
        bool seen = false;
        for (int k = 1; k <= levels; ++k)
            seen = seen || t.group_level[k] == level;
        if (!seen && levels < Tables::max_slots)
            t.group_level[++levels] = level;
    }
    t.group_count = levels;
    std::memset(t.group_sample_count, 0, sizeof t.group_sample_count);
    // On failure the counts stay zero, so no group claims to have samples.
    if (!t.allocate_sample_lookup_table())
        return;
    for (int s = 1; s <= n; ++s)
    {
        const int g = t.sample_group[s];
        if (g < 1 || g > t.group_count)
            continue;
        // Legacy groups ignore zone and bank: a sample is entered in both banks under zone 1.
        for (int b = 1; b <= 2; ++b)
        {
            t.set_lookup_slot(b, g, t.sample_group_position[s], 1, s);
            t.group_sample_count[b][g][1] = size[static_cast<size_t>(g)];
        }
    }
}
}

void calculate_sample_props(KestrovaPresetTables& tables, bool explicitGroups)
{
    if (explicitGroups)
        explicitTables(tables);
    else
        legacyTables(tables);
}
