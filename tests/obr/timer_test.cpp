#include "obr/timer.h"

#include <gtest/gtest.h>

#include "trv/clock.h"

namespace {

const uint64_t MS = 1000000ull;

class TimerTest : public testing::Test {
protected:
    void SetUp() override { trv::clockUseVirtual(0); }
    void advance(double seconds) { trv::clockAdvance((uint64_t)(seconds * 1e9 + 0.5)); }
};

}  // namespace

TEST_F(TimerTest, TinyStepsDoNotCountButMoveTheLastRawTime) {
    Timer t;
    t.start();
    advance(0.01);
    t.update();
    double time = t.getTime();
    advance(0.5e-6);
    t.update();
    EXPECT_EQ(time, t.getTime());
    advance(0.6e-6);  // 1.1 us since the counted frame, but 0.6 since the last update
    t.update();
    EXPECT_EQ(time, t.getTime());
}

TEST_F(TimerTest, SpeedScalesEachStep) {
    Timer t;
    t.start();
    t.setSpeed(2.0);
    advance(0.02);
    t.update();
    EXPECT_NEAR(0.04, t.getTime(), 1e-9);
    EXPECT_NEAR(0.04, t.getDelta(), 1e-9);
    t.setSpeed(0.0);
    advance(1.0);
    t.update();
    EXPECT_NEAR(0.04, t.getTime(), 1e-9);
    t.setSpeed(-0.5);
    advance(0.02);
    t.update();
    EXPECT_NEAR(0.03, t.getTime(), 1e-9);
    t.setSpeed(1.0);
    advance(3.0);  // a gap without frames arrives in one step
    t.update();
    EXPECT_NEAR(3.03, t.getTime(), 1e-9);
}

TEST_F(TimerTest, FramesPerSecondRefreshEveryHalfSecond) {
    Timer t;
    t.start();
    for (int i = 0; i < 29; ++i) {
        trv::clockAdvance(500 * MS / 30);
        t.update();
    }
    EXPECT_EQ(0.0, t.getFps());
    trv::clockAdvance(500 * MS - 29 * (500 * MS / 30));
    t.update();
    EXPECT_NEAR(60.0, t.getFps(), 1e-6);
    // The count restarts: 10 frames in the next 0.5 s give 20.
    for (int i = 0; i < 10; ++i) {
        trv::clockAdvance(50 * MS);
        t.update();
    }
    EXPECT_NEAR(20.0, t.getFps(), 1e-6);
}

TEST_F(TimerTest, PauseSkipsTheStoppedTime) {
    Timer t;
    EXPECT_EQ(0.0, t.getRawTime());
    t.start();
    advance(1.0);
    t.start();  // a second start changes nothing
    EXPECT_NEAR(1.0, t.getRawTime(), 1e-9);
    t.stop();
    advance(2.0);
    EXPECT_NEAR(1.0, t.getRawTime(), 1e-9);
    t.start();
    advance(0.25);
    EXPECT_NEAR(1.25, t.getRawTime(), 1e-9);
}

TEST_F(TimerTest, MillisecondFallbackIsChosenOnce) {
    // Start on a millisecond boundary, whatever earlier cases did to the clock.
    trv::clockAdvance(MS - trv::clockNanoseconds() % MS);
    trv::clockSetPerformanceCounterAvailable(false);
    Timer t;
    trv::clockSetPerformanceCounterAvailable(true);
    t.start();
    advance(1.5);
    EXPECT_NEAR(1.5, t.getRawTime(), 1e-9);
    advance(0.0004);  // below the millisecond counter's resolution
    EXPECT_NEAR(1.5, t.getRawTime(), 1e-9);
}
