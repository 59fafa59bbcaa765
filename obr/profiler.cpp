#include "obr/profiler.h"

#include <windows.h>

#include "common/binfile/report.h"

Array<ProfileZone> g_profileZones;

int registerProfileZone(const char* name) {
    ProfileZone zone = {name, 0, 0, 0, 0, 0, 0};
    g_profileZones.set(g_profileZones.getSize(), zone);
    return g_profileZones.getSize() - 1;
}

void writeProfileReport() {
    g_log << "----------- Profiling report --------------\n";
    g_log << "                     name     execs        clocks    average      min        max\n";
    for (int i = 0; i < g_profileZones.getSize(); ++i) {
        const ProfileZone& z = g_profileZones[i];
        int64_t average = z.execs ? (int64_t)((uint64_t)z.clocks / z.execs) : 0;
        String line = String::format("%-25s: %8u %13I64d %10I64d %8I64d %10I64d\n",
                                     z.name ? z.name : "", z.execs, z.clocks, average, z.min,
                                     z.max);
        g_log << line.c_str();
    }
    g_log.flush();
}

const char* formatProfileZoneField(int zone) {
    static char buffer[32];
    buffer[0] = 0;
    if (zone < 0 || zone >= g_profileZones.getSize()) return buffer;
    _snprintf(buffer, sizeof(buffer), "%13I64d", g_profileZones[zone].last);
    buffer[sizeof(buffer) - 1] = 0;
    return buffer;
}
