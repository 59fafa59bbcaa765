/*
 * Reads program settings from environment variables whose names carry a TRV_ prefix, treating an
 * unset or empty variable as absent, and parses integer and floating-point values with a fallback
 * when the text is not wholly a number.
 */
#include "trv/settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace trv {

const char* setting(const char* name) {
    if (!name) return nullptr;
    char key[128];
    // A name whose prefixed key would not fit in 128 bytes is treated as unset.
    int n = snprintf(key, sizeof(key), "TRV_%s", name);
    if (n < 0 || n >= (int)sizeof(key)) return nullptr;
    const char* value = getenv(key);
    return (value && *value) ? value : nullptr;
}

long settingInt(const char* name, long fallback) {
    const char* value = setting(name);
    if (!value) return fallback;
    char* end = nullptr;
    long v = strtol(value, &end, 0);
    // Base 0 accepts forms such as 0x1F and 017; trailing text such as "12px" yields the fallback.
    return (end && end != value && *end == 0) ? v : fallback;
}

double settingDouble(const char* name, double fallback) {
    const char* value = setting(name);
    if (!value) return fallback;
    char* end = nullptr;
    double v = strtod(value, &end);
    return (end && end != value && *end == 0) ? v : fallback;
}

}  // namespace trv
