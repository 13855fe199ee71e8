#pragma once

#include "sampler/KestrovaPresetTables.h"

// Builds group_sample_count, sample_lookup and sample_group_position from the
// slot tables. With explicitGroups false (legacy presets) the groups are first
// formed from the sample levels and the lookup table is reallocated.
void calculate_sample_props(KestrovaPresetTables& tables, bool explicitGroups);
