// The layer's clock, behind QueryPerformanceCounter and timeGetTime.
//
// Its source is chosen once, at the first reading: CLOCK_MONOTONIC, or, when the setting
// TRV_VIRTUAL_CLOCK holds a step in seconds (for example 0.02), a virtual clock that stands
// still and advances by that step on every presented frame, so a whole presentation runs
// deterministically. Tests may switch to the virtual clock and move it by hand.
// Thread-safe.
#pragma once

#include <stdint.h>

namespace trv {

// Current time of the clock in nanoseconds since it started.
uint64_t clockNanoseconds();

// True when the virtual clock is in use.
bool clockIsVirtual();

// Switches to the virtual clock with the given step per presented frame (may be 0); its time
// continues from the current reading.
void clockUseVirtual(uint64_t stepNanoseconds);

// Advances the virtual clock by one step; called by the device's Present. No effect on the
// real clock.
void clockPresentTick();

// Advances the virtual clock by the given amount; no effect on the real clock.
void clockAdvance(uint64_t nanoseconds);

// Makes QueryPerformanceCounter and QueryPerformanceFrequency fail (false) or work (true), so
// the fallback to the millisecond clock can be exercised.
void clockSetPerformanceCounterAvailable(bool available);

}  // namespace trv
