// The frame timer: presentation time in seconds with pause, speed factor, the last frame's
// step and a frames-per-second value refreshed every half second.
#pragma once

#include <stdint.h>

class Timer {
public:
    Timer();
    ~Timer() {}

    void start();
    void stop();
    // Seconds since the first start, without the time spent stopped.
    double getRawTime() const;
    // Once per frame: advances presentation time by the raw step times the speed.
    void update();

    double getTime() const { return m_time; }
    double getDelta() const { return m_delta; }
    double getFps() const { return m_fps; }
    double getSpeed() const { return m_speed; }
    void setSpeed(double speed) { m_speed = speed; }
    bool isRunning() const { return m_running; }

private:
    uint64_t now() const;

    bool m_running;
    bool m_usePerformanceCounter;  // chosen once, at construction
    uint64_t m_startCount;
    uint64_t m_pauseCount;
    uint64_t m_frequency;
    double m_time;
    double m_delta;
    int m_frameCount;
    double m_fps;
    double m_lastRawTime;
    double m_lastFpsTime;
    double m_speed;
};
