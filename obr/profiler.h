// The profiler's zone table and its report in the log.
#pragma once

#include <stdint.h>

#include "common/binfile/array.h"

struct ProfileZone {
    const char* name;
    uint32_t execs;   // bracketed executions
    int64_t clocks;   // accumulated clocks
    int64_t min;      // shortest execution
    int64_t max;      // longest execution
    int64_t reserved; // not filled
    int64_t last;     // not filled; printed by formatProfileZoneField
};

extern Array<ProfileZone> g_profileZones;

// Appends a zone with every number 0 and returns its index.
int registerProfileZone(const char* name);

// Bracket one execution of a zone. Zones count their executions but are not timed in this build
// (their clocks, minimum and maximum stay 0); a zone that is not registered counts nothing.
inline void beginProfileZone(int zone) {
    if (zone >= 0 && zone < g_profileZones.getSize()) ++g_profileZones[zone].execs;
}
inline void endProfileZone(int) {}

// Writes the title, the column line and one line per zone to g_log.
void writeProfileReport();

// The zone's last field as "%13I64d", in a static buffer overwritten by the next call.
const char* formatProfileZoneField(int zone);
