// Settings of the platform layer: environment variables with the prefix "TRV_". Every setting
// is read here and nowhere else; the README lists them.
#pragma once

namespace trv {

// The value of TRV_<name>, or null when it is not set or empty.
const char* setting(const char* name);

// TRV_<name> as an integer; fallback when unset or not a number.
long settingInt(const char* name, long fallback);

// TRV_<name> as a floating-point number; fallback when unset or not a number.
double settingDouble(const char* name, double fallback);

}  // namespace trv
