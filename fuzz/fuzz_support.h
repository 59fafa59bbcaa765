// Shared by the fuzz targets: reports of the code under test are dropped (a damaged input is
// expected to be reported; only crashes, leaks and undefined behaviour count).
#pragma once

#include "trv/crt.h"

namespace fuzz {

inline int dropReport(int, const char*, int, const char*) { return 0; }

inline void quietReports() { trv::setReportSink(dropReport); }

// Stops the run when a property does not hold.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace fuzz
