// The performance counter and Sleep. The counter runs on the layer's clock (trv/clock.h):
// CLOCK_MONOTONIC, or the virtual clock that steps once per presented frame.
#pragma once

#include "wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counts of the layer's clock. Fails (FALSE) for a null pointer, or when a test has switched the
// counter off (trv::clockSetPerformanceCounterAvailable).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Waits the given number of milliseconds of real time.
void Sleep(DWORD milliseconds);

#ifdef __cplusplus
}
#endif
