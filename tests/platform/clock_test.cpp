/*
 * Tests the program's clock over the Windows timer calls. Under the virtual clock,
 * QueryPerformanceCounter and timeGetTime move only on clockPresentTick or clockAdvance. The
 * performance counter can be switched off, and otherwise both calls follow real time.
 */
#include <mmsystem.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "trv/clock.h"

TEST(Clock, VirtualClockStandsStillAndStepsPerPresent) {
    // This is the frame length in nanoseconds; from here on the counter stands still between
    // presents, so the Sleep below must not move it.
    trv::clockUseVirtual(20000000);  // 20 ms a frame
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(2);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_EQ(a.QuadPart, b.QuadPart);
    DWORD ms = timeGetTime();
    trv::clockPresentTick();
    QueryPerformanceCounter(&b);
    // One present adds the 20 ms frame, a fiftieth of a second, so the counter moves frequency/50
    // ticks.
    EXPECT_EQ(f.QuadPart / 50, b.QuadPart - a.QuadPart);
    EXPECT_EQ(ms + 20, timeGetTime());
    // This is one second in nanoseconds, so timeGetTime goes from ms+20 to ms+1020.
    trv::clockAdvance(1000000000ull);
    EXPECT_EQ(ms + 1020, timeGetTime());
    EXPECT_TRUE(trv::clockIsVirtual());
}

TEST(Clock, PerformanceCounterCanBeSwitchedOff) {
    LARGE_INTEGER c;
    trv::clockSetPerformanceCounterAvailable(false);
    EXPECT_FALSE(QueryPerformanceCounter(&c));
    EXPECT_FALSE(QueryPerformanceFrequency(&c));
    trv::clockSetPerformanceCounterAvailable(true);
    EXPECT_TRUE(QueryPerformanceCounter(&c));
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(Clock, RealClockFollowsMonotonicTime) {
    if (trv::clockIsVirtual()) GTEST_SKIP() << "TRV_VIRTUAL_CLOCK is set";
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    DWORD ms = timeGetTime();
    Sleep(30);
    QueryPerformanceCounter(&b);
    // The bound reads the counter in nanosecond ticks: one ms short of the 30 ms sleep is
    // 29,000,000.
    EXPECT_GE(b.QuadPart - a.QuadPart, 29000000);
    EXPECT_GE(timeGetTime() - ms, 29u);
}
