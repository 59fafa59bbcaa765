// The layer's clock: CLOCK_MONOTONIC, or a virtual clock stepped per presented frame.
#include <errno.h>
#include <mmsystem.h>
#include <time.h>
#include <windows.h>

#include <atomic>
#include <mutex>

#include "trv/clock.h"
#include "trv/settings.h"

namespace trv {
namespace {

const uint64_t NS_PER_SECOND = 1000000000ull;

// Shared by every caller; the atomics let the clock be read and stepped from several threads,
// while monotonicStart is written only inside the call_once of choose.
struct ClockState {
    std::once_flag chosen;
    std::atomic<bool> isVirtual{false};
    std::atomic<uint64_t> virtualNs{0};
    std::atomic<uint64_t> stepNs{0};
    std::atomic<bool> counterAvailable{true};
    uint64_t monotonicStart = 0;
};

ClockState& state() {
    static ClockState s;
    return s;
}

uint64_t monotonicNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * NS_PER_SECOND + (uint64_t)ts.tv_nsec;
}

void choose() {
    ClockState& s = state();
    std::call_once(s.chosen, [&s] {
        s.monotonicStart = monotonicNow();
        // VIRTUAL_CLOCK is seconds per presented frame; the default -1 or any value outside [0,
        // 3600) keeps the real clock. Example: 0.25 gives 0.25 × 1e9 + 0.5, truncated to 250000000
        // ns.
        double step = settingDouble("VIRTUAL_CLOCK", -1.0);
        if (step >= 0.0 && step < 3600.0) {
            s.stepNs = (uint64_t)(step * (double)NS_PER_SECOND + 0.5);
            s.isVirtual = true;
        }
    });
}

}  // namespace

uint64_t clockNanoseconds() {
    choose();
    ClockState& s = state();
    if (s.isVirtual) return s.virtualNs.load();
    // Real time counts from the first clock use.
    return monotonicNow() - s.monotonicStart;
}

bool clockIsVirtual() {
    choose();
    return state().isVirtual;
}

void clockUseVirtual(uint64_t stepNanoseconds) {
    // Read before switching, so virtual time continues from the current reading; an already
    // virtual clock keeps its time and only takes the new step.
    uint64_t now = clockNanoseconds();
    ClockState& s = state();
    s.stepNs = stepNanoseconds;
    if (!s.isVirtual) {
        s.virtualNs = now;
        s.isVirtual = true;
    }
}

void clockPresentTick() {
    choose();
    ClockState& s = state();
    if (s.isVirtual) s.virtualNs += s.stepNs.load();
}

void clockAdvance(uint64_t nanoseconds) {
    choose();
    ClockState& s = state();
    if (s.isVirtual) s.virtualNs += nanoseconds;
}

void clockSetPerformanceCounterAvailable(bool available) { state().counterAvailable = available; }

}  // namespace trv

extern "C" {

// Counter in nanoseconds and frequency 1e9, so count / frequency gives seconds.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count || !trv::state().counterAvailable) return FALSE;
    count->QuadPart = (LONGLONG)trv::clockNanoseconds();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency || !trv::state().counterAvailable) return FALSE;
    frequency->QuadPart = (LONGLONG)trv::NS_PER_SECOND;
    return TRUE;
}

// Truncated to milliseconds; the DWORD wraps after about 49.7 days.
DWORD timeGetTime(void) { return (DWORD)(trv::clockNanoseconds() / 1000000ull); }

void Sleep(DWORD milliseconds) {
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    // nanosleep writes the remaining time back into ts, so an interrupted sleep resumes with only
    // the rest; the wait is real time even with a virtual clock.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // extern "C"
